// 64 MiB through the TLS channel over the socket-pair test channel, beside the same plain
// channel, written and read in 1 MiB chunks by synchronous calls, and written by scheduled
// ones. A thread is the printer:
// a GnuTLS server (decrypting or encrypting) for the TLS cases, a plain drain or fill for
// the plain ones. Certificates are made for the run.
#include <benchmark/benchmark.h>
#include <gnutls/gnutls.h>
#include <gnutls/x509.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <thread>
#include <vector>

#include "ChainingDelegate.h"
#include "InterleavedMain.h"
#include "core/channels/ADMDuplexDataChannelBase.h"
#include "core/channels/ADMSecureDuplexDataChannel.h"
#include "platform/foundation/RunLoop.h"
#include "testing/channels/DMSocketPairChannel.h"

namespace {

constexpr std::size_t kTotal = std::size_t{64} << 20;
constexpr std::size_t kChunk = std::size_t{1} << 20;
constexpr std::size_t kPrinterFlush = std::size_t{128} << 10;

std::string exportPem(gnutls_x509_crt_t crt) {
    gnutls_datum_t out{};
    gnutls_x509_crt_export2(crt, GNUTLS_X509_FMT_PEM, &out);
    std::string pem(reinterpret_cast<char*>(out.data), out.size);
    gnutls_free(out.data);
    return pem;
}

// A CA (in a PEM file of a folder of its own) and a server key and certificate for "printer.test".
struct Credentials {
    Credentials() {
        std::string pattern = (std::filesystem::temp_directory_path() / "tls-bench-XXXXXX").string();
        folder = ::mkdtemp(pattern.data());
        gnutls_x509_privkey_t caKey, key;
        gnutls_x509_crt_t ca, crt;
        gnutls_x509_privkey_init(&caKey);
        gnutls_x509_privkey_generate(caKey, GNUTLS_PK_ECDSA, GNUTLS_CURVE_TO_BITS(GNUTLS_ECC_CURVE_SECP256R1), 0);
        gnutls_x509_privkey_init(&key);
        gnutls_x509_privkey_generate(key, GNUTLS_PK_ECDSA, GNUTLS_CURVE_TO_BITS(GNUTLS_ECC_CURVE_SECP256R1), 0);
        gnutls_x509_crt_init(&ca);
        gnutls_x509_crt_init(&crt);
        prepare(ca, caKey, "Bench CA", 1);
        gnutls_x509_crt_set_basic_constraints(ca, 1, -1);
        gnutls_x509_crt_set_key_usage(ca, GNUTLS_KEY_KEY_CERT_SIGN);
        gnutls_x509_crt_sign2(ca, ca, caKey, GNUTLS_DIG_SHA256, 0);
        prepare(crt, key, "printer.test", 2);
        gnutls_x509_crt_set_key_usage(crt, GNUTLS_KEY_DIGITAL_SIGNATURE);
        gnutls_x509_crt_set_key_purpose_oid(crt, GNUTLS_KP_TLS_WWW_SERVER, 0);
        gnutls_x509_crt_set_subject_alt_name(crt, GNUTLS_SAN_DNSNAME, "printer.test", 12, GNUTLS_FSAN_SET);
        gnutls_x509_crt_sign2(crt, ca, caKey, GNUTLS_DIG_SHA256, 0);
        anchors = folder + "/ca.pem";
        std::ofstream(anchors) << exportPem(ca);
        gnutls_certificate_allocate_credentials(&server);
        gnutls_certificate_set_x509_key(server, &crt, 1, key);
        gnutls_x509_crt_deinit(ca);
        gnutls_x509_crt_deinit(crt);
        gnutls_x509_privkey_deinit(caKey);
        gnutls_x509_privkey_deinit(key);
    }
    ~Credentials() {
        gnutls_certificate_free_credentials(server);
        std::filesystem::remove_all(folder);
    }
    static void prepare(gnutls_x509_crt_t crt, gnutls_x509_privkey_t key, const char* cn, unsigned char serial) {
        gnutls_x509_crt_set_version(crt, 3);
        gnutls_x509_crt_set_serial(crt, &serial, 1);
        const time_t now = std::time(nullptr);
        gnutls_x509_crt_set_activation_time(crt, now - 3600);
        gnutls_x509_crt_set_expiration_time(crt, now + 86400);
        gnutls_x509_crt_set_dn_by_oid(crt, GNUTLS_OID_X520_COMMON_NAME, 0, cn, static_cast<unsigned>(std::strlen(cn)));
        gnutls_x509_crt_set_key(crt, key);
    }
    static Credentials& shared() {
        static Credentials c;
        return c;
    }

    std::string folder, anchors;
    gnutls_certificate_credentials_t server = nullptr;
};

struct ThreadWork {
    double cpuSeconds = 0;
    double systemSeconds = 0;  // of cpuSeconds, in the kernel (socket copies, waits)
    long sleeps = 0;       // voluntary context switches: waits on the socket or a wake-up
    long preemptions = 0;  // involuntary ones
    ThreadWork& operator+=(const ThreadWork& o) {
        cpuSeconds += o.cpuSeconds;
        systemSeconds += o.systemSeconds;
        sleeps += o.sleeps;
        preemptions += o.preemptions;
        return *this;
    }
    ThreadWork operator-(const ThreadWork& o) const {
        return {cpuSeconds - o.cpuSeconds, systemSeconds - o.systemSeconds, sleeps - o.sleeps,
                preemptions - o.preemptions};
    }
};

ThreadWork threadWork() {
    timespec t{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    rusage u{};
    ::getrusage(RUSAGE_THREAD, &u);
    return {static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9,
            static_cast<double>(u.ru_stime.tv_sec) + static_cast<double>(u.ru_stime.tv_usec) * 1e-6, u.ru_nvcsw,
            u.ru_nivcsw};
}

// The TLS printer's socket I/O when it moves bytes in large pieces, as the plain printer
// does: its reads take what has arrived (up to 256 KiB) and serve the TLS layer's header and
// body pulls from it; while gathering, the records it sends collect in one buffer that
// leaves in one write per flush (128 KiB of plaintext).
struct BufferedSocket {
    explicit BufferedSocket(int fd) : fd(fd), in(256 * 1024) {}
    static ssize_t pull(gnutls_transport_ptr_t p, void* data, size_t size) {
        auto* s = static_cast<BufferedSocket*>(p);
        if (s->inBegin == s->inEnd) {
            const ssize_t n = ::recv(s->fd, s->in.data(), s->in.size(), 0);
            if (n <= 0) return n;
            s->inBegin = 0;
            s->inEnd = static_cast<std::size_t>(n);
        }
        const std::size_t count = std::min(size, s->inEnd - s->inBegin);
        std::memcpy(data, s->in.data() + s->inBegin, count);
        s->inBegin += count;
        return static_cast<ssize_t>(count);
    }
    static ssize_t push(gnutls_transport_ptr_t p, const void* data, size_t size) {
        auto* s = static_cast<BufferedSocket*>(p);
        const auto* bytes = static_cast<const std::uint8_t*>(data);
        if (s->gathering) {
            s->out.insert(s->out.end(), bytes, bytes + size);
            return static_cast<ssize_t>(size);
        }
        return sendAll(s->fd, bytes, size) ? static_cast<ssize_t>(size) : -1;
    }
    static bool sendAll(int fd, const std::uint8_t* bytes, std::size_t size) {
        for (std::size_t sent = 0; sent < size;) {
            const ssize_t n = ::send(fd, bytes + sent, size - sent, MSG_NOSIGNAL);
            if (n <= 0) return false;
            sent += static_cast<std::size_t>(n);
        }
        return true;
    }
    bool flush() {
        gathering = false;
        const bool ok = sendAll(fd, out.data(), out.size());
        out.clear();
        return ok;
    }

    int fd;
    std::vector<std::uint8_t> in, out;
    std::size_t inBegin = 0, inEnd = 0;
    bool gathering = false;
};

enum class PrinterIO { Plain, TLSBuffered, TLSPerRecord };

// The printer's end: receives count bytes, or sends them, in TLS or in plain.
class Printer {
public:
    Printer(int fd, PrinterIO io, bool receive, std::size_t count)
        : thread_([=, this] {
              io == PrinterIO::Plain ? servePlain(fd, receive, count)
                                     : serveTLS(fd, io == PrinterIO::TLSBuffered, receive, count);
              work_ = threadWork();
          }) {}
    ~Printer() { finish(); }
    // Waits for the printer's end; the work its thread did.
    ThreadWork finish() {
        if (thread_.joinable()) thread_.join();
        return work_;
    }

private:
    static void servePlain(int fd, bool receive, std::size_t count) {
        std::vector<std::uint8_t> buffer(kChunk, 0xA5);
        for (std::size_t done = 0; done < count;) {
            const ssize_t n = receive ? ::read(fd, buffer.data(), buffer.size())
                                      : ::write(fd, buffer.data(), std::min(buffer.size(), count - done));
            if (n <= 0) return;
            done += static_cast<std::size_t>(n);
        }
    }
    // Buffered: see BufferedSocket; per record: GnuTLS on the bare socket, two reads (header,
    // body) and one write per record.
    static void serveTLS(int fd, bool buffered, bool receive, std::size_t count) {
        gnutls_session_t session;
        gnutls_init(&session, GNUTLS_SERVER);
        gnutls_set_default_priority(session);
        gnutls_credentials_set(session, GNUTLS_CRD_CERTIFICATE, Credentials::shared().server);
        BufferedSocket socket(fd);
        if (buffered) {
            gnutls_transport_set_ptr(session, &socket);
            gnutls_transport_set_pull_function(session, BufferedSocket::pull);
            gnutls_transport_set_push_function(session, BufferedSocket::push);
        } else {
            gnutls_transport_set_int(session, fd);
        }
        int result;
        do {
            result = gnutls_handshake(session);
        } while (result < 0 && !gnutls_error_is_fatal(result));
        std::vector<std::uint8_t> buffer(kChunk, 0xA5);
        for (std::size_t done = 0; result == 0 && done < count;) {
            if (receive) {
                const ssize_t n = gnutls_record_recv(session, buffer.data(), buffer.size());
                if (n == GNUTLS_E_AGAIN || n == GNUTLS_E_INTERRUPTED) continue;
                if (n <= 0) break;
                done += static_cast<std::size_t>(n);
                continue;
            }
            // One write per 128 KiB of records when buffered, as the channel's writes do.
            const std::size_t chunk = std::min(kPrinterFlush, count - done);
            socket.gathering = buffered;
            std::size_t taken = 0;
            while (taken < chunk) {
                const ssize_t n = gnutls_record_send(session, buffer.data() + taken, chunk - taken);
                if (n == GNUTLS_E_AGAIN || n == GNUTLS_E_INTERRUPTED) continue;
                if (n <= 0) break;
                taken += static_cast<std::size_t>(n);
            }
            if ((buffered && !socket.flush()) || taken < chunk) break;
            done += taken;
        }
        gnutls_deinit(session);
    }
    ThreadWork work_;
    std::thread thread_;
};

// The socket pair's buffers, the same for the plain and the TLS cases. With the system's
// default (208 KiB here) less than two 128 KiB flushes fit, so the ends take turns: the
// writer waits for the reader's drain and the reader for the next flush, and the wall time
// nears the sum of both ends' CPU time instead of the larger one. A printer's TCP path
// keeps megabytes in flight. TLS_BENCH_SOCKET_BUFFER (bytes) sets another size; 0 keeps the
// system's default.
int socketBufferSize() {
    static const int size = [] {
        const char* text = std::getenv("TLS_BENCH_SOCKET_BUFFER");
        return text ? std::atoi(text) : 1 << 20;
    }();
    return size;
}

void setSocketBuffers(int fd) {
    const int size = socketBufferSize();
    if (size <= 0) return;
    if (::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &size, sizeof size) != 0 ||
        ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size) != 0)
        std::abort();
}

// One connection: the socket-pair channel, opened, and over it a TLS channel when asked.
struct Rig {
    explicit Rig(bool tls) {
        record = DMSocketPairIOProvider::recordWithSpec();
        plain = ADMDuplexDataChannelBase::createWithServiceInfo<DMSocketPairChannel>(record, "Print");
        device = DMSocketPairIOProvider::deviceOf(record);
        setSocketBuffers(device->localFd());
        setSocketBuffers(device->peerFd());
        if (tls) secure = ADMSecureDuplexDataChannel::create(plain, DMSSLTrust{"printer.test", Credentials::shared().anchors});
        channel = secure ? std::static_pointer_cast<ADMDuplexDataChannel>(secure)
                         : std::static_pointer_cast<ADMDuplexDataChannel>(plain);
        if (!channel || !channel->open()) std::abort();
    }
    ~Rig() { channel->close(); }
    std::shared_ptr<ADMServiceInfo> record;
    std::shared_ptr<DMSocketPairChannel> plain;
    std::shared_ptr<ADMSecureDuplexDataChannel> secure;
    std::shared_ptr<ADMDuplexDataChannel> channel;
    std::shared_ptr<DMSocketPairDevice> device;
};

// Both ends' work per iteration: CPU time (of it in the kernel: chSysms, prSysms), sleeps
// (chSleeps, prSleeps: waits for the other end when the ends take turns) and preemptions.
struct Tally {
    void add(const ThreadWork& channelEnd, const ThreadWork& printerEnd) {
        channel += channelEnd;
        printer += printerEnd;
    }
    void report(benchmark::State& state) const {
        const double n = static_cast<double>(state.iterations());
        state.counters["printerCPUms"] = printer.cpuSeconds * 1e3 / n;
        state.counters["chSysms"] = channel.systemSeconds * 1e3 / n;
        state.counters["prSysms"] = printer.systemSeconds * 1e3 / n;
        state.counters["chSleeps"] = static_cast<double>(channel.sleeps) / n;
        state.counters["prSleeps"] = static_cast<double>(printer.sleeps) / n;
        state.counters["chPreempt"] = static_cast<double>(channel.preemptions) / n;
        state.counters["prPreempt"] = static_cast<double>(printer.preemptions) / n;
        state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kTotal));
    }
    ThreadWork channel, printer;
};

// The handshake (TLS) is part of each iteration: every iteration is one new connection.
// printerCPUms: the printer thread's CPU time per iteration, beside the channel thread's
// (the CPU column): whichever side is busier bounds the wall time.
void Writes(benchmark::State& state, PrinterIO io) {
    const platform::Data chunk(kChunk, 0x5A);
    Tally tally;
    for (auto _ : state) {
        const ThreadWork start = threadWork();
        Rig rig(io != PrinterIO::Plain);
        Printer printer(rig.device->peerFd(), io, true, kTotal);
        for (std::size_t sent = 0; sent < kTotal; sent += kChunk)
            if (!rig.channel->writeData(&chunk, 60.0)) std::abort();
        tally.add(threadWork() - start, printer.finish());
    }
    tally.report(state);
}

void Reads(benchmark::State& state, PrinterIO io) {
    Tally tally;
    for (auto _ : state) {
        const ThreadWork start = threadWork();
        Rig rig(io != PrinterIO::Plain);
        Printer printer(rig.device->peerFd(), io, false, kTotal);
        platform::Data data;
        data.reserve(kChunk);
        for (std::size_t got = 0; got < kTotal; got += kChunk) {
            data.clear();
            if (!rig.channel->readDataOfLength(&data, kChunk, 60.0)) std::abort();
        }
        tally.add(threadWork() - start, printer.finish());
    }
    tally.report(state);
}

void ScheduledWrites(benchmark::State& state, PrinterIO io) {
    const auto chunk = std::make_shared<const platform::Data>(kChunk, 0x5A);
    Tally tally;
    auto loop = platform::RunLoop::current();
    for (auto _ : state) {
        const ThreadWork start = threadWork();
        Rig rig(io != PrinterIO::Plain);
        rig.channel->scheduleInRunLoop(loop, platform::kDefaultRunLoopMode);
        auto delegate = std::make_shared<ChainingDelegate>(chunk, kTotal);
        rig.channel->setDelegate(delegate);
        Printer printer(rig.device->peerFd(), io, true, kTotal);
        if (!rig.channel->scheduleWriteData(chunk, 60.0)) std::abort();
        while (delegate->sent < kTotal && !delegate->failed) loop->runMode(platform::kDefaultRunLoopMode, 1.0, true);
        if (delegate->failed) std::abort();
        tally.add(threadWork() - start, printer.finish());
        rig.channel->removeFromRunLoop(loop, platform::kDefaultRunLoopMode);
    }
    tally.report(state);
}

void PlainChannelWrites(benchmark::State& state) { Writes(state, PrinterIO::Plain); }
void TLSChannelWrites(benchmark::State& state) { Writes(state, PrinterIO::TLSBuffered); }
void TLSChannelWritesPerRecordPrinter(benchmark::State& state) { Writes(state, PrinterIO::TLSPerRecord); }
void PlainChannelScheduledWrites(benchmark::State& state) { ScheduledWrites(state, PrinterIO::Plain); }
void TLSChannelScheduledWrites(benchmark::State& state) { ScheduledWrites(state, PrinterIO::TLSBuffered); }
void PlainChannelReads(benchmark::State& state) { Reads(state, PrinterIO::Plain); }
void TLSChannelReads(benchmark::State& state) { Reads(state, PrinterIO::TLSBuffered); }
void TLSChannelReadsPerRecordPrinter(benchmark::State& state) { Reads(state, PrinterIO::TLSPerRecord); }

}  // namespace

BENCHMARK(PlainChannelWrites)->Unit(benchmark::kMillisecond)->Iterations(5)->Repetitions(5)->UseRealTime();
BENCHMARK(TLSChannelWrites)->Unit(benchmark::kMillisecond)->Iterations(5)->Repetitions(5)->UseRealTime();
BENCHMARK(TLSChannelWritesPerRecordPrinter)->Unit(benchmark::kMillisecond)->Iterations(5)->Repetitions(5)->UseRealTime();
BENCHMARK(PlainChannelScheduledWrites)->Unit(benchmark::kMillisecond)->Iterations(5)->Repetitions(5)->UseRealTime();
BENCHMARK(TLSChannelScheduledWrites)->Unit(benchmark::kMillisecond)->Iterations(5)->Repetitions(5)->UseRealTime();
BENCHMARK(PlainChannelReads)->Unit(benchmark::kMillisecond)->Iterations(5)->Repetitions(5)->UseRealTime();
BENCHMARK(TLSChannelReads)->Unit(benchmark::kMillisecond)->Iterations(5)->Repetitions(5)->UseRealTime();
BENCHMARK(TLSChannelReadsPerRecordPrinter)->Unit(benchmark::kMillisecond)->Iterations(5)->Repetitions(5)->UseRealTime();

int main(int argc, char** argv) { return runInterleavedBenchmarks(argc, argv); }
