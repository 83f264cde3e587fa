// Link-time wraps of the calls whose failure the MQTT client's set-up must
// survive; each passes through unless a SetupFaultOnce is armed for it.
#include <errno.h>
#include <mosquitto.h>
#include <pthread.h>

#include "support/mqtt_setup_fault.h"

extern "C" {
// The linker's --wrap option sends calls of a symbol to __wrap_symbol and resolves __real_symbol
// to the original. C linkage keeps these names unmangled.
mosquitto* __real_mosquitto_new(const char* id, bool clean_session, void* userdata);
int __real_mosquitto_username_pw_set(mosquitto* mosq, const char* username, const char* password);
int __real_pthread_create(pthread_t* thread, const pthread_attr_t* attr, void* (*start)(void*), void* arg);

mosquitto* __wrap_mosquitto_new(const char* id, bool clean_session, void* userdata) {
  if (SetupFaultOnce::Take(MqttClientSetupStep::kCreate)) {
    // mosquitto_new reports lack of memory as null with errno set to ENOMEM.
    errno = ENOMEM;
    return nullptr;
  }
  return __real_mosquitto_new(id, clean_session, userdata);
}

int __wrap_mosquitto_username_pw_set(mosquitto* mosq, const char* username, const char* password) {
  if (SetupFaultOnce::Take(MqttClientSetupStep::kCredentials)) return MOSQ_ERR_NOMEM;
  return __real_mosquitto_username_pw_set(mosq, username, password);
}

int __wrap_pthread_create(pthread_t* thread, const pthread_attr_t* attr, void* (*start)(void*), void* arg) {
  // pthread_create returns its error number instead of setting errno. The armed fault hits the
  // next wrapped call, whichever code makes it.
  if (SetupFaultOnce::Take(MqttClientSetupStep::kThread)) return EAGAIN;
  return __real_pthread_create(thread, attr, start, arg);
}
}
