// The counting subscriber of the broker bench: subscribes to a topic filter at
// QoS 1 and counts messages and readings (each reading has one "key"), with
// the count of each second. Prints "COUNT messages=M readings=R" when ended
// by SIGTERM or SIGINT, and "SECOND n readings=R" for every second.
// usage: bench_mqtt_subscriber PORT FILTER
#include <mosquitto.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace {

std::atomic<bool> stop{false};
std::atomic<long long> messages{0};
std::atomic<long long> readings{0};

void OnSignal(int) {
    stop = true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: bench_mqtt_subscriber PORT FILTER\n");
        return 2;
    }
    signal(SIGTERM, OnSignal);
    signal(SIGINT, OnSignal);
    mosquitto_lib_init();
    static std::string filter = argv[2];
    struct mosquitto* m = mosquitto_new(nullptr, true, nullptr);
    mosquitto_connect_callback_set(m, [](struct mosquitto* c, void*, int rc) {
        if (rc == 0) {
            mosquitto_subscribe(c, nullptr, filter.c_str(), 1);
        }
    });
    mosquitto_subscribe_callback_set(m, [](struct mosquitto*, void*, int, int, const int*) {
        std::printf("SUBSCRIBED\n");
        std::fflush(stdout);
    });
    mosquitto_message_callback_set(m, [](struct mosquitto*, void*, const mosquitto_message* msg) {
        ++messages;
        const char* p = static_cast<const char*>(msg->payload);
        const char* end = p + msg->payloadlen;
        long long n = 0;
        static const char kKey[] = "\"key\":";
        while ((p = static_cast<const char*>(memmem(p, static_cast<std::size_t>(end - p), kKey,
                                                    sizeof kKey - 1))) != nullptr) {
            ++n;
            p += sizeof kKey - 1;
        }
        readings += n;
    });
    if (mosquitto_connect(m, "127.0.0.1", std::atoi(argv[1]), 30) != MOSQ_ERR_SUCCESS ||
        mosquitto_loop_start(m) != MOSQ_ERR_SUCCESS) {
        std::fprintf(stderr, "cannot connect\n");
        return 1;
    }
    long long last = 0;
    for (int second = 1; !stop; ++second) {
        std::this_thread::sleep_for(std::chrono::seconds(1));
        const long long now = readings;
        std::printf("SECOND %d readings=%lld\n", second, now - last);
        std::fflush(stdout);
        last = now;
    }
    mosquitto_disconnect(m);
    mosquitto_loop_stop(m, true);
    mosquitto_destroy(m);
    std::printf("COUNT messages=%lld readings=%lld\n", messages.load(), readings.load());
    return 0;
}
