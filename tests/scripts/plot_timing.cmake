# The timing plot of fwpush's --timing file, run on the host's gnuplot.
updater_add_test(NAME plot_timing_test COMMAND bash ${FRAGMENT_DIR}/plot_timing_test.sh ${CMAKE_SOURCE_DIR}/scripts/plot-timing)
