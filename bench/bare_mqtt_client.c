/* The reference of memory_bench: a bare libmosquitto client that connects
 * to the broker as the service does (threaded loop), subscribes the
 * service's four topics and does nothing else until SIGTERM. It prints
 * "subscribed" on standard output once the broker granted them.
 *
 *   bare_mqtt_client HOST PORT USER SECRET_FILE
 */
#include <mosquitto.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

static volatile sig_atomic_t g_stop;

static void OnStop(int signal_number) {
  (void)signal_number;
  g_stop = 1;
}

static void OnConnect(struct mosquitto* client, void* data, int code) {
  (void)data;
  static char* topics[] = {"updater/camera/chunk/put", "updater/camera/chunk/response", "updater/camera/status",
                           "settings/syslog/get"};
  if (code == 0) mosquitto_subscribe_multiple(client, NULL, 4, topics, 0, 0, NULL);
}

static void OnSubscribe(struct mosquitto* client, void* data, int id, int count, const int* granted) {
  (void)client, (void)data, (void)id, (void)count, (void)granted;
  printf("subscribed\n");
  fflush(stdout);
}

static void OnMessage(struct mosquitto* client, void* data, const struct mosquitto_message* message) {
  (void)client, (void)data, (void)message;
}

int main(int argc, char** argv) {
  if (argc != 5) {
    fprintf(stderr, "usage: bare_mqtt_client HOST PORT USER SECRET_FILE\n");
    return 2;
  }
  char secret[128] = {0};
  FILE* file = fopen(argv[4], "r");
  if (file == NULL || fgets(secret, sizeof secret, file) == NULL) return 1;
  fclose(file);
  secret[strcspn(secret, "\r\n")] = '\0';

  signal(SIGTERM, OnStop);
  signal(SIGINT, OnStop);
  mosquitto_lib_init();
  struct mosquitto* client = mosquitto_new("bare-client", true, NULL);
  if (client == NULL) return 1;
  mosquitto_connect_callback_set(client, OnConnect);
  mosquitto_subscribe_callback_set(client, OnSubscribe);
  mosquitto_message_callback_set(client, OnMessage);
  mosquitto_int_option(client, MOSQ_OPT_TCP_NODELAY, 1);
  if (mosquitto_username_pw_set(client, argv[3], secret) != MOSQ_ERR_SUCCESS ||
      mosquitto_connect_async(client, argv[1], atoi(argv[2]), 30) != MOSQ_ERR_SUCCESS ||
      mosquitto_loop_start(client) != MOSQ_ERR_SUCCESS)
    return 1;
  while (!g_stop) pause();
  mosquitto_disconnect(client);
  mosquitto_loop_stop(client, false);
  mosquitto_destroy(client);
  mosquitto_lib_cleanup();
  return 0;
}
