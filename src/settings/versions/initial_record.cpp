// The initial fill: the defaults of a freshly set-up device in layout
// v00004167. Every later layout inherits these through the up steps.
#include "settings/versions/initial_record.h"

namespace settings {

namespace {

// Opaque texts of the device's other services, stored with their terminator.
constexpr const char kEchoCanceller[] =
    R"({"s8CngMode":1,"s8NearAllPassEnergy":1,"s8NearCleanSupEnergy":1,)"
    R"("s16DTHnlSortQTh":16384,"s16EchoBandLow":10,"s16EchoBandHigh":41,)"
    R"("s16EchoBandLow2":47,"s16EchoBandHigh2":63,"s16ERLBand":[4,6,36,49,50,51],)"
    R"("s16ERL":[7,10,16,10,18,18,18],"s16VioceProtectFreqL":3,"s16VioceProtectFreqL1":6})";
constexpr const char kInputAScript[] =
    "void system_run(){relay(1);}void system_fault(){relay(0);}"
    "void input_a_closed(){signal(4);relay(0);signal(1);wait(3000);relay(1);}"
    "void unlock_command(){relay(0);wait(3000);relay(1);}void lock_command(){relay(1);}"
    "void extrem_sit_command(){relay(0);}";
constexpr const char kInputBScript[] =
    "void system_run(){relay(1);}void system_fault(){relay(0);}"
    "void input_b_closed(){signal(4);relay(0);signal(1);wait(3000);relay(1);}"
    "void unlock_command(){relay(0);wait(3000);relay(1);}void lock_command(){relay(1);}"
    "void extrem_sit_command(){relay(0);}";
constexpr const char kInputCScript[] =
    "void input_c_closed(){signal(2);}void input_c_opened(){wait(50000);signal(9);}";
constexpr const char kSoundScript[] =
    "void unlock_command(){sound(2);}void lock_command(){sound(0);}"
    "void extrem_sit_command(){loop(3);sound(9);wait(20000);}void input_a_closed(){sound(2);}";
constexpr const char kPhotoEvents[] =
    R"({"photoEvents":[100,101,201,401,400,202,600,105,108,104,700,703,704,705,200,302]})";

static_assert(sizeof kEchoCanceller == 286, "echo-canceller text with terminator");
static_assert(sizeof kInputAScript == 249 && sizeof kInputBScript == 249, "input A/B scripts");
static_assert(sizeof kInputCScript == 79, "input C script");
static_assert(sizeof kSoundScript == 151, "sound script");
static_assert(sizeof kPhotoEvents == 82, "photo events text");

// Only the non-zero defaults; every other byte stays zero.
constexpr Op kDefaults[] = {
    // audio profile 1
    Value(260, 13, 4), Value(264, 5, 4), Value(272, 2, 4),
    String(277, kEchoCanceller, 1024),
    Value(1304, 4, 4), Value(1308, 180, 1), Value(1309, 220, 1),
    // four value records {uint32, uint32, uint8}
    Value(1312, 2, 4), Value(1316, 1, 4),
    Value(1324, 2, 4), Value(1328, 2, 4), Value(1332, 1, 1),
    Value(1336, 2, 4), Value(1340, 6, 4),
    Value(1348, 2, 4), Value(1352, 10, 4),
    // scripts
    String(1360, kInputAScript, 1536), String(2896, kInputBScript, 1536),
    String(4432, kInputCScript, 1536), String(5968, kSoundScript, 1536),
    Value(7504, 15, 4), Value(7508, 15, 4), Value(7512, 12, 4), Value(7516, 12, 4),
    Value(7520, 3, 4),
    Value(7653, 1, 1),
    Value(7654, 3, 4),  // hours
    Value(7658, 1024, 4), Value(7662, 0xFFFFFFFFu, 4),  // int32 -1
    Value(7922, 1, 1), Value(7923, 20, 1),
    Value(8204, 100, 4), Value(8208, 1000, 4), Value(8212, 50, 4), Value(8216, 26, 4),
    Value(8220, 5000, 4),
    Value(8224, 1, 1), Value(8225, 3, 1),
    String(8612, kPhotoEvents, 1024),
    String(9732, "udp", 4),  // syslog protocol, terminator fills the field
    String(10312, "Velmora", 256),
    // twelve values 10824..10871
    Value(10824, 42, 4), Value(10828, 50, 4), Value(10832, 500, 4), Value(10836, 50, 4),
    Value(10840, 10, 4), Value(10844, 10, 4), Value(10848, 10, 4), Value(10852, 10, 4),
    Value(10856, 10, 4), Value(10860, 3, 4), Value(10864, 500, 4),
    Value(10976, 1, 4),
    String(10980, "4719", 4),  // four digits, no terminator inside the field
    Value(11004, 4, 4), Value(11008, 15, 4),
    // audio profile 2: differs from profile 1 only in its first two values
    Value(11012, 14, 4), Value(11016, 3, 4), Value(11024, 2, 4),
    String(11029, kEchoCanceller, 1024),
};

}  // namespace

const Conversion kInitialFill = ConversionOf(kDefaults);

}  // namespace settings
