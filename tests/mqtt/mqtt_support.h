#pragma once
// Harness of the broker output's tests: Debian's mosquitto started on a free
// loopback port with a configuration of the test's own (never the system's
// broker), certificates made with openssl, a subscriber on libmosquitto that
// keeps every message, and a small JSON reader to check the payloads.
#include <fcntl.h>
#include <mosquitto.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/common/loopback.h"
#include "tests/faults/fault_support.h"

extern char** environ;

namespace stowline::mqtt_test {

inline constexpr const char* kMosquitto = "/usr/sbin/mosquitto";

inline bool Exists(const std::string& path) {
    return ::access(path.c_str(), X_OK) == 0;
}

using faults::WriteFile;

// Runs a command to its end (stdout and stderr into `log`); its exit status.
inline int Run(const std::vector<std::string>& words, const std::string& log = "/dev/null") {
    std::vector<std::string> w = words;
    std::vector<char*> argv;
    for (auto& s : w) {
        argv.push_back(s.data());
    }
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    posix_spawn_file_actions_adddup2(&fa, 1, 2);
    pid_t pid = -1;
    const int rc = ::posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    int status = 0;
    if (rc != 0 || ::waitpid(pid, &status, 0) != pid) {
        return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A CA and a broker certificate for 127.0.0.1 and localhost (or the names
// `san` gives), made by openssl; `expired`: valid for a day in 2020.
struct Certificates {
    std::string ca, caKey, cert, key;
    std::string error;  // empty when made

    explicit Certificates(const std::string& dir, const std::string& name = "ca",
                          const std::string& san = "IP:127.0.0.1,DNS:localhost",
                          bool expired = false) {
        ca = dir + "/" + name + ".crt";
        caKey = dir + "/" + name + ".key";
        cert = dir + "/" + name + "-broker.crt";
        key = dir + "/" + name + "-broker.key";
        const std::string csr = dir + "/" + name + "-broker.csr";
        const std::string ext = dir + "/" + name + "-broker.ext";
        const std::string log = dir + "/openssl.log";
        WriteFile(ext, "subjectAltName=" + san + "\n");
        const bool made =
            Run({"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj",
                 "/CN=Stowline test " + name, "-keyout", caKey, "-out", ca},
                log) == 0 &&
            Run({"openssl", "req", "-newkey", "rsa:2048", "-nodes", "-subj", "/CN=localhost",
                 "-keyout", key, "-out", csr},
                log) == 0 &&
            (expired ? SignExpired(dir, name, csr, ext, log)
                     : Run({"openssl", "x509", "-req", "-in", csr, "-CA", ca, "-CAkey", caKey,
                            "-CAcreateserial", "-days", "2", "-extfile", ext, "-out", cert},
                           log) == 0);
        if (!made) {
            error = "openssl failed, see " + log;
        }
        ::chmod(key.c_str(), 0644);  // the broker reads it as whoever it runs as
    }

  private:
    // "openssl ca" is the tool that takes a start and an end date.
    bool SignExpired(const std::string& dir, const std::string& name, const std::string& csr,
                     const std::string& ext, const std::string& log) {
        const std::string base = dir + "/" + name + "-ca";
        std::filesystem::create_directories(base);
        WriteFile(base + "/index.txt", "");
        WriteFile(base + "/serial", "01\n");
        WriteFile(base + "/ca.conf", "[ca]\ndefault_ca = d\n[d]\ndatabase = " + base +
                                         "/index.txt\nnew_certs_dir = " + base +
                                         "\nserial = " + base +
                                         "/serial\ndefault_md = sha256\npolicy = p\n"
                                         "[p]\ncommonName = supplied\n");
        return Run({"openssl", "ca", "-batch", "-config", base + "/ca.conf", "-cert", ca,
                    "-keyfile", caKey, "-in", csr, "-out", cert, "-extfile", ext, "-startdate",
                    "20200101000000Z", "-enddate", "20200102000000Z"},
                   log) == 0;
    }
};

// mosquitto on 127.0.0.1:<free port>, persistence in its folder, started and
// stopped by the test.
class Broker {
  public:
    struct Options {
        const Certificates* tls = nullptr;
        // user -> password; anonymous clients refused when not empty
        std::map<std::string, std::string> users;
        // A port picked for something not listening yet (the program's).
        int avoidPort = 0;
    };

    Broker(const std::string& dir, Options options) : dir_(dir), options_(std::move(options)) {
        do {
            port_ = testing::FreePort();
        } while (port_ == options_.avoidPort);
        std::string conf = "per_listener_settings false\npersistence true\npersistence_location " +
                           dir_ + "/\nautosave_interval 1\nlog_dest file " + dir_ +
                           "/broker.log\nlistener " + std::to_string(port_) + " 127.0.0.1\n";
        if (options_.tls != nullptr) {
            conf += "cafile " + options_.tls->ca + "\ncertfile " + options_.tls->cert +
                    "\nkeyfile " + options_.tls->key + "\n";
        }
        if (options_.users.empty()) {
            conf += "allow_anonymous true\n";
        } else {
            std::string plain;
            for (const auto& [u, p] : options_.users) {
                plain += u + ":" + p + "\n";
            }
            const std::string pw = dir_ + "/passwords";
            WriteFile(pw, plain);
            Run({"mosquitto_passwd", "-U", pw}, dir_ + "/passwd.log");
            conf += "allow_anonymous false\npassword_file " + pw + "\n";
        }
        // Running as root, mosquitto would drop to the user "mosquitto".
        if (::geteuid() == 0) {
            conf += "user root\n";
        }
        WriteFile(dir_ + "/mosquitto.conf", conf);
    }
    ~Broker() { Stop(); }
    Broker(const Broker&) = delete;
    Broker& operator=(const Broker&) = delete;

    int Port() const { return port_; }
    std::string Log() const {
        std::ifstream in(dir_ + "/broker.log");
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    bool Start() {
        std::string exe = kMosquitto, c = "-c", conf = dir_ + "/mosquitto.conf";
        char* argv[] = {exe.data(), c.data(), conf.data(), nullptr};
        if (::posix_spawn(&pid_, exe.c_str(), nullptr, nullptr, argv, environ) != 0) {
            pid_ = -1;
            return false;
        }
        // Running, and "running" in its own log: a connect alone could reach
        // another program that took the port between the pick and the bind.
        return faults::WaitFor(
                   [&] {
                       int status = 0;
                       if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                           pid_ = -1;
                           return true;
                       }
                       return Log().find(" running") != std::string::npos &&
                              testing::LoopbackClient(port_).Connected();
                   },
                   30000) &&
               pid_ > 0;
    }
    // A clean stop: the broker saves its persistent sessions.
    void Stop() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
            pid_ = -1;
        }
    }

  private:
    std::string dir_;
    Options options_;
    int port_ = 0;
    pid_t pid_ = -1;
};

struct Message {
    std::string topic;
    std::string payload;
    bool retained = false;
};

// A QoS 1 subscriber with a session that outlives its connection (and the
// broker's restarts): it gets every message sent while it was away. The
// program's own topics ("$status", "$last" levels) are kept only when the
// filter names them.
class Subscriber {
  public:
    Subscriber(int port, const std::string& filter, const Certificates* tls = nullptr,
               const std::string& user = {}, const std::string& password = {},
               const std::string& clientId = {}) {
        keepOwnTopics_ = filter.find("/$") != std::string::npos;
        static std::once_flag init;
        std::call_once(init, [] { mosquitto_lib_init(); });
        client_ = mosquitto_new(
            (clientId.empty() ? "test-sub-" + std::to_string(port) : clientId).c_str(), false,
            this);
        mosquitto_int_option(client_, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V311);
        if (tls != nullptr) {
            mosquitto_tls_set(client_, tls->ca.c_str(), nullptr, nullptr, nullptr, nullptr);
        }
        if (!user.empty()) {
            mosquitto_username_pw_set(client_, user.c_str(), password.c_str());
        }
        filter_ = filter;
        mosquitto_connect_callback_set(client_, [](struct mosquitto* m, void* self, int rc) {
            auto* s = static_cast<Subscriber*>(self);
            if (rc == 0) {
                mosquitto_subscribe(m, nullptr, s->filter_.c_str(), 1);
            }
        });
        mosquitto_subscribe_callback_set(client_,
                                         [](struct mosquitto*, void* self, int, int, const int*) {
                                             static_cast<Subscriber*>(self)->subscribed_ = true;
                                         });
        mosquitto_message_callback_set(
            client_, [](struct mosquitto*, void* self, const struct mosquitto_message* m) {
                auto* s = static_cast<Subscriber*>(self);
                if (!s->keepOwnTopics_ &&
                    std::string_view(m->topic).find("/$") != std::string_view::npos) {
                    return;
                }
                std::lock_guard<std::mutex> lock(s->mutex_);
                s->messages_.push_back(Message{m->topic,
                                               std::string(static_cast<const char*>(m->payload),
                                                           static_cast<std::size_t>(m->payloadlen)),
                                               m->retain});
            });
        mosquitto_reconnect_delay_set(client_, 1, 1, false);
        mosquitto_connect_async(client_, "127.0.0.1", port, 30);
        mosquitto_loop_start(client_);
    }
    ~Subscriber() {
        mosquitto_disconnect(client_);
        mosquitto_loop_stop(client_, true);
        mosquitto_destroy(client_);
    }
    bool WaitSubscribed(int timeoutMs = 30000) {
        return faults::WaitFor([&] { return subscribed_.load(); }, timeoutMs);
    }
    std::vector<Message> Messages() {
        std::lock_guard<std::mutex> lock(mutex_);
        return messages_;
    }
    std::size_t Count() {
        std::lock_guard<std::mutex> lock(mutex_);
        return messages_.size();
    }

  private:
    struct mosquitto* client_ = nullptr;
    std::string filter_;
    bool keepOwnTopics_ = false;
    std::atomic<bool> subscribed_{false};
    std::mutex mutex_;
    std::vector<Message> messages_;
};

// ---------------------------------------------------------------- JSON

// A JSON value as far as the payloads need it; Parse is strict (RFC 8259,
// UTF-8 checked by the caller) and says where it failed.
struct Json {
    enum Kind { kNull, kBool, kNumber, kString, kArray, kObject } kind = kNull;
    bool boolean = false;
    double number = 0;
    std::string text;  // UTF-8
    std::vector<Json> items;
    std::vector<std::pair<std::string, Json>> members;

    const Json* Find(const std::string& name) const {
        for (const auto& [k, v] : members) {
            if (k == name) {
                return &v;
            }
        }
        return nullptr;
    }
    std::string Str(const std::string& name) const {
        const Json* v = Find(name);
        return v != nullptr && v->kind == kString ? v->text : "<missing " + name + ">";
    }
};

class JsonReader {
  public:
    explicit JsonReader(std::string_view s) : s_(s) {}
    bool Parse(Json& out) {
        const bool ok = Value(out, 0);
        Space();
        return ok && at_ == s_.size();
    }

  private:
    void Space() {
        while (at_ < s_.size() &&
               (s_[at_] == ' ' || s_[at_] == '\t' || s_[at_] == '\n' || s_[at_] == '\r')) {
            ++at_;
        }
    }
    bool Literal(const char* word) {
        const std::string_view w(word);
        if (s_.substr(at_, w.size()) != w) {
            return false;
        }
        at_ += w.size();
        return true;
    }
    bool String(std::string& out) {
        if (at_ >= s_.size() || s_[at_] != '"') {
            return false;
        }
        ++at_;
        while (at_ < s_.size()) {
            const auto c = static_cast<unsigned char>(s_[at_++]);
            if (c == '"') {
                return true;
            }
            if (c < 0x20) {
                return false;
            }
            if (c != '\\') {
                out += static_cast<char>(c);
                continue;
            }
            if (at_ >= s_.size()) {
                return false;
            }
            const char e = s_[at_++];
            switch (e) {
                case '"':
                    out += '"';
                    break;
                case '\\':
                    out += '\\';
                    break;
                case '/':
                    out += '/';
                    break;
                case 'b':
                    out += '\b';
                    break;
                case 'f':
                    out += '\f';
                    break;
                case 'n':
                    out += '\n';
                    break;
                case 'r':
                    out += '\r';
                    break;
                case 't':
                    out += '\t';
                    break;
                case 'u': {
                    if (at_ + 4 > s_.size()) {
                        return false;
                    }
                    const unsigned v = std::stoul(std::string(s_.substr(at_, 4)), nullptr, 16);
                    at_ += 4;
                    if (v < 0x80) {
                        out += static_cast<char>(v);
                    } else if (v < 0x800) {
                        out += static_cast<char>(0xC0 | (v >> 6));
                        out += static_cast<char>(0x80 | (v & 0x3F));
                    } else {
                        return false;  // the payloads escape only C0, DEL and C1
                    }
                    break;
                }
                default:
                    return false;
            }
        }
        return false;
    }
    bool Value(Json& v, int depth) {
        Space();
        if (at_ >= s_.size() || depth > 32) {
            return false;
        }
        const char c = s_[at_];
        if (c == '{') {
            v.kind = Json::kObject;
            ++at_;
            Space();
            if (at_ < s_.size() && s_[at_] == '}') {
                ++at_;
                return true;
            }
            while (true) {
                Space();
                std::string name;
                Json member;
                if (!String(name)) {
                    return false;
                }
                Space();
                if (at_ >= s_.size() || s_[at_++] != ':' || !Value(member, depth + 1)) {
                    return false;
                }
                v.members.emplace_back(std::move(name), std::move(member));
                Space();
                if (at_ < s_.size() && s_[at_] == ',') {
                    ++at_;
                    continue;
                }
                return at_ < s_.size() && s_[at_++] == '}';
            }
        }
        if (c == '[') {
            v.kind = Json::kArray;
            ++at_;
            Space();
            if (at_ < s_.size() && s_[at_] == ']') {
                ++at_;
                return true;
            }
            while (true) {
                Json item;
                if (!Value(item, depth + 1)) {
                    return false;
                }
                v.items.push_back(std::move(item));
                Space();
                if (at_ < s_.size() && s_[at_] == ',') {
                    ++at_;
                    continue;
                }
                return at_ < s_.size() && s_[at_++] == ']';
            }
        }
        if (c == '"') {
            v.kind = Json::kString;
            return String(v.text);
        }
        if (Literal("null")) {
            v.kind = Json::kNull;
            return true;
        }
        if (Literal("true") || Literal("false")) {
            v.kind = Json::kBool;
            v.boolean = s_[at_ - 1] == 'e' && s_[at_ - 2] == 'u';
            return true;
        }
        const std::size_t start = at_;
        if (at_ < s_.size() && s_[at_] == '-') {
            ++at_;
        }
        while (at_ < s_.size() && std::isdigit(static_cast<unsigned char>(s_[at_]))) {
            ++at_;
        }
        const std::size_t integer = s_[start] == '-' ? start + 1 : start;
        if (at_ == integer || (at_ > integer + 1 && s_[integer] == '0')) {
            return false;  // no digits, or a leading zero
        }
        const auto digits = [&] {
            const std::size_t from = at_;
            while (at_ < s_.size() && std::isdigit(static_cast<unsigned char>(s_[at_]))) {
                ++at_;
            }
            return at_ > from;
        };
        if (at_ < s_.size() && s_[at_] == '.' && (++at_, !digits())) {
            return false;
        }
        if (at_ < s_.size() && (s_[at_] == 'e' || s_[at_] == 'E')) {
            ++at_;
            if (at_ < s_.size() && (s_[at_] == '+' || s_[at_] == '-')) {
                ++at_;
            }
            if (!digits()) {
                return false;
            }
        }
        v.kind = Json::kNumber;
        v.number = std::stod(std::string(s_.substr(start, at_ - start)));
        return true;
    }

    std::string_view s_;
    std::size_t at_ = 0;
};

// One reading as the subscriber got it, in the day file's bytes (the JSON's
// UTF-8 turned back to one byte per character) so it compares with the lines.
struct Got {
    std::string gateway;
    std::string line;  // key "," time "," value, as in the day file
    std::string iso;
    std::string received;
};

inline std::string Utf8ToLatin1(const std::string& s) {
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        const auto c = static_cast<unsigned char>(s[i]);
        if (c >= 0xC2 && c <= 0xC3 && i + 1 < s.size()) {
            out +=
                static_cast<char>(((c & 0x1F) << 6) | (static_cast<unsigned char>(s[++i]) & 0x3F));
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

// Every reading of the messages; false (with the reason) at the first
// message that is not valid UTF-8 and JSON of the expected shape.
inline bool Readings(const std::vector<Message>& messages, std::vector<Got>& out,
                     std::string& why) {
    for (const Message& m : messages) {
        Json j;
        if (mosquitto_validate_utf8(m.payload.data(), static_cast<int>(m.payload.size())) !=
                MOSQ_ERR_SUCCESS ||
            !JsonReader(m.payload).Parse(j) || j.kind != Json::kObject) {
            why = "not UTF-8 JSON: " + m.payload;
            return false;
        }
        const Json* readings = j.Find("readings");
        if (readings == nullptr || readings->kind != Json::kArray || readings->items.empty()) {
            why = "no readings: " + m.payload;
            return false;
        }
        for (const Json& r : readings->items) {
            Got g;
            g.gateway = Utf8ToLatin1(j.Str("gateway"));
            const Json* rec = j.Find("received");
            g.received = rec != nullptr && rec->kind == Json::kString ? rec->text : "";
            g.line = Utf8ToLatin1(r.Str("key") + "," + r.Str("time") + "," + r.Str("value"));
            const Json* iso = r.Find("iso");
            g.iso = iso != nullptr && iso->kind == Json::kString ? iso->text : "";
            out.push_back(std::move(g));
        }
    }
    return true;
}

// The readings' lines in the order they came; a failed parse is a test failure
// told through `why`.
inline std::vector<std::string> ReadingLines(const std::vector<Message>& messages, std::string& why,
                                             std::vector<Got>* all = nullptr) {
    std::vector<Got> got;
    Readings(messages, got, why);
    std::vector<std::string> lines;
    for (const Got& g : got) {
        lines.push_back(g.line);
    }
    if (all != nullptr) {
        *all = std::move(got);
    }
    return lines;
}

}  // namespace stowline::mqtt_test

namespace stowline::mqtt_test {

// A broker of the test's own for one MQTT 3.1.1 client on a free loopback
// port: it accepts the connection, answers CONNECT and PINGREQ, and keeps
// every QoS 1 PUBLISH with its packet ID, acknowledging none until the test
// says which (any order). So the test sees what a client does when
// acknowledgements are withheld, late or out of order.
class ScriptedBroker {
  public:
    struct Publish {
        int id = 0;
        std::string topic;
        std::string payload;
        bool retained = false;
    };

    ScriptedBroker() {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a = testing::LoopbackAddress(0);
        ::bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::listen(listener_, 4);
        socklen_t len = sizeof a;
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
        thread_ = std::thread([this] { Serve(); });
    }
    ~ScriptedBroker() {
        stop_ = true;
        ::shutdown(listener_, SHUT_RDWR);
        const int fd = client_.exchange(-1);
        if (fd >= 0) {
            ::shutdown(fd, SHUT_RDWR);
        }
        thread_.join();
        ::close(listener_);
        if (fd >= 0) {
            ::close(fd);
        }
    }
    ScriptedBroker(const ScriptedBroker&) = delete;
    ScriptedBroker& operator=(const ScriptedBroker&) = delete;

    int Port() const { return port_; }
    // The QoS 1 publishes of the day files (not the program's own topics), in
    // the order they came.
    std::vector<Publish> Publishes() {
        std::lock_guard<std::mutex> lock(mutex_);
        return publishes_;
    }
    std::size_t Count() {
        std::lock_guard<std::mutex> lock(mutex_);
        return publishes_.size();
    }
    // Sends PUBACK for these packet IDs, in this order.
    void Ack(const std::vector<int>& ids) {
        std::string bytes;
        for (const int id : ids) {
            bytes += std::string{'\x40', '\x02', static_cast<char>(id >> 8),
                                 static_cast<char>(id & 0xFF)};
        }
        Send(bytes);
    }

  private:
    void Send(const std::string& bytes) {
        const int fd = client_.load();
        if (fd >= 0) {
            ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        }
    }
    bool ReadExactly(int fd, std::string& out, std::size_t n) {
        out.resize(n);
        std::size_t got = 0;
        while (got < n) {
            const ssize_t r = ::recv(fd, out.data() + got, n - got, 0);
            if (r <= 0) {
                return false;
            }
            got += static_cast<std::size_t>(r);
        }
        return true;
    }
    // One packet: its first byte and the rest; false at the end.
    bool ReadPacket(int fd, unsigned char& type, std::string& body) {
        std::string b;
        if (!ReadExactly(fd, b, 1)) {
            return false;
        }
        type = static_cast<unsigned char>(b[0]);
        std::size_t length = 0;
        for (int shift = 0; shift < 28; shift += 7) {
            if (!ReadExactly(fd, b, 1)) {
                return false;
            }
            length |= static_cast<std::size_t>(b[0] & 0x7F) << shift;
            if ((b[0] & 0x80) == 0) {
                break;
            }
        }
        return ReadExactly(fd, body, length);
    }
    void Serve() {
        while (!stop_) {
            const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) {
                return;
            }
            client_ = fd;
            unsigned char type = 0;
            std::string body;
            while (ReadPacket(fd, type, body)) {
                OnPacket(type, body);
            }
            if (client_.exchange(-1) == fd) {
                ::close(fd);
            }
        }
    }
    void OnPacket(unsigned char type, const std::string& body) {
        switch (type >> 4) {
            case 1:  // CONNECT
                Send(std::string{'\x20', '\x02', '\x00', '\x00'});
                break;
            case 3: {  // PUBLISH
                const std::size_t topicLength = (static_cast<unsigned char>(body[0]) << 8) |
                                                static_cast<unsigned char>(body[1]);
                Publish p;
                p.topic = body.substr(2, topicLength);
                p.retained = (type & 1) != 0;
                std::size_t at = 2 + topicLength;
                if ((type & 0x06) != 0) {
                    p.id = (static_cast<unsigned char>(body[at]) << 8) |
                           static_cast<unsigned char>(body[at + 1]);
                    at += 2;
                }
                p.payload = body.substr(at);
                if (p.topic.find("/$") != std::string::npos) {
                    if (p.id != 0) {
                        Ack({p.id});  // the status: not what the test scripts
                    }
                    break;
                }
                std::lock_guard<std::mutex> lock(mutex_);
                publishes_.push_back(std::move(p));
                break;
            }
            case 12:  // PINGREQ
                Send(std::string{'\xD0', '\x00'});
                break;
            default:
                break;
        }
    }

    int listener_ = -1;
    int port_ = 0;
    std::atomic<int> client_{-1};
    std::atomic<bool> stop_{false};
    std::mutex mutex_;
    std::vector<Publish> publishes_;
    std::thread thread_;
};

}  // namespace stowline::mqtt_test
