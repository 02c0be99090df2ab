// What the relay adds to a sign-in return: the time of one return sent straight to the stand-in server
// and through the relay, one at a time and with many browsers at once; and the time a later start takes
// to have the running copy come forward through the activation socket.
//   build/release/bench/relay_bench [ROUNDS]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <future>
#include <string>
#include <vector>

#include "pellwick/desktop/activation_socket.h"
#include "pellwick/desktop/relay.h"
#include "pellwick/platform/http_client.h"
#include "tests/support/raw_http.h"
#include "tests/support/standin.h"
#include "tests/support/temp_dir.h"

using namespace pellwick;
using Clock = std::chrono::steady_clock;

namespace {

// Elapsed time as a fraction of a millisecond, so loopback exchanges well under one millisecond
// still show.
double ms_since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Sorts its own copy of the times. The median is the element at size/2 and p95 the one at
// size*95/100; for 300 samples these are indices 150 and 285.
void report(const char* what, std::vector<double> times) {
    std::sort(times.begin(), times.end());
    std::printf("%-44s median %7.3f ms   p95 %7.3f ms   (n=%zu)\n", what, times[times.size() / 2],
                times[times.size() * 95 / 100], times.size());
}

// Times each full exchange of one fixed callback request. An answer without " 200 " is printed to
// stderr but its time is still kept, so a broken path shows in the log rather than in fewer
// samples.
std::vector<double> time_returns(int port, const std::string& host, int rounds) {
    std::vector<double> times;
    for (int i = 0; i < rounds; ++i) {
        const auto start = Clock::now();
        const auto answer = test::raw_exchange(port, "GET /auth/callback?code=c&state=s HTTP/1.0\r\n\r\n",
                                               std::chrono::seconds(30), host);
        times.push_back(ms_since(start));
        if (answer.find(" 200 ") == std::string::npos)
            std::fprintf(stderr, "unexpected answer from %s:%d: \"%s\"\n", host.c_str(), port,
                         answer.substr(0, answer.find('\r')).c_str());
    }
    return times;
}

// Runs `browsers` threads, each doing `each` timed returns, waits for all of them, and divides the
// total returns by the wall time in seconds; 16 threads of 19 returns in 0.5 s give 608 returns/s.
double concurrent_rate(int port, const std::string& host, int browsers, int each) {
    const auto start = Clock::now();
    std::vector<std::future<std::vector<double>>> running;
    for (int b = 0; b < browsers; ++b)
        running.push_back(std::async(std::launch::async, [&] { return time_returns(port, host, each); }));
    for (auto& r : running) r.get();
    return browsers * each / (ms_since(start) / 1000.0);
}

}  // namespace

int main(int argc, char** argv) {
    // Without an argument each measurement takes 300 samples.
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 300;
    platform::http_global_init();
    test::Standin server("127.0.0.2");
    server.route({{"method", "*"}, {"path", "/auth/callback"}, {"status", 200}, {"body", "ok"}});
    const int relay_port = test::unused_port("127.0.0.1");
    // The relay forwards to the server's address; the empty callback means a completed return
    // triggers nothing.
    desktop::start_relay(server.url(), {{"callback_port", relay_port}}, [] {});

    time_returns(server.port(), "127.0.0.2", 20);  // warm both paths
    time_returns(relay_port, "127.0.0.1", 20);
    report("return straight to the server", time_returns(server.port(), "127.0.0.2", rounds));
    report("return through the relay", time_returns(relay_port, "127.0.0.1", rounds));
    // rounds/16 + 1 per browser makes the concurrent total at least `rounds`: 300 gives 19 each,
    // 304 in all.
    std::printf("%-44s %7.0f returns/s\n", "16 browsers at once, straight",
                concurrent_rate(server.port(), "127.0.0.2", 16, rounds / 16 + 1));
    std::printf("%-44s %7.0f returns/s\n", "16 browsers at once, through the relay",
                concurrent_rate(relay_port, "127.0.0.1", 16, rounds / 16 + 1));

    test::TempDir folder;
    // The handler accepts every token and reports the window as shown, so each ask times
    // connecting, the request and the reply, with no window work.
    auto listener = desktop::ActivationListener::open(folder.path());
    listener->set_handler([](const std::string&) { return true; });
    std::vector<double> asks;
    for (int i = 0; i < rounds; ++i) {
        const auto start = Clock::now();
        desktop::ask_to_activate(folder.path(), "token");
        asks.push_back(ms_since(start));
    }
    report("later start asks the running copy forward", asks);
    return 0;
}
