// The churn rate at which connections that send nothing keep an ACS out of
// the connection-request server: the server runs in this process (as the
// agent runs it, logging at level 3 to its file), an ACS a round trip away
// (it connects, and its GET arrives RTT_MS later; its Digest answer comes
// on a new connection the same way) makes REQUESTS connection requests at
// each rate, from 25 connections a second doubling up to 6,400, spread
// over 1, 2 and 8 churn addresses (one thread each, paced). A request
// counts as served when its 200 came within 10 s. Each rate prints how
// many were served and the rate the churn reached; the figure is the
// lowest rate at which none was served (or that the ACS was served at
// every rate), the median of REPS runs.
//
// Usage: cpe_bench_conn_req [REPS [RTT_MS [REQUESTS]]]
#include <semaphore.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "auth.h"
#include "conn_req_server.h"
#include "crs_clients.h"
#include "event.h"
#include "held_port.h"
#include "logger.h"
#include "tr069_channel_update.h"

namespace {

const char MGMT_IP[] = "127.0.0.1";
const char ACS_IP[] = "127.0.0.2";
const char USER[] = "acs";
const char PASS[] = "bench-pass";
const char GET[] = "GET /crq HTTP/1.1\r\nHost: cpe\r\n\r\n";
const int RATE_MIN = 25, RATE_MAX = 6400;
const int NOT_KEPT_OUT = RATE_MAX * 2;

std::string authorized_get(const std::string &nonce)
{
    const char *cnonce = "0a4f113b", *nc = "00000001";
    HASHHEX ha1, resp;
    DigestCalcHA1("MD5", USER, "DigAuth", PASS, nonce.c_str(), cnonce, ha1);
    DigestCalcResponse(ha1, nonce.c_str(), nc, cnonce, "auth", "GET", "/crq", nullptr, resp);
    return std::string("GET /crq HTTP/1.1\r\nHost: cpe\r\nAuthorization: Digest username=\"") +
           USER + "\", realm=\"DigAuth\", nonce=\"" + nonce +
           "\", uri=\"/crq\", algorithm=MD5, qop=auth, nc=" + nc + ", cnonce=\"" + cnonce +
           "\", response=\"" + resp + "\"\r\n\r\n";
}

// Starts the server on port with the device's logging, in a root of its own.
bool start_server(int port)
{
    char root[] = "/tmp/cpe-bench-crs-XXXXXX";
    if (!mkdtemp(root))
        return false;
    setenv("CPE_ROOT", root, 1);
    mkdir((std::string(root) + "/var").c_str(), 0755);
    def_level = LOG_INFO;
    log_out_mode = 1;
    crs_test::set_credentials(port, USER, PASS);
    Tr069IpInfo ip = {};
    strcpy(ip.ip, MGMT_IP);
    strcpy(ip.interfaceName, "lo");
    set_tr069_ipaddr1(&ip);
    init_event_list();
    sem_init(&SEM_INFORM, 0, 0);
    if (init_CRS() != 0)
        return false;
    for (int i = 0; i < 500; i++) {
        int fd = crs_test::connect_from(MGMT_IP, MGMT_IP, port);
        if (fd >= 0) {
            close(fd);
            return true;
        }
        usleep(10000);
    }
    return false;
}

// How many of requests connection requests were served within 10 s beside
// churn at rate from addresses addresses; *reached is the rate the churn
// reached while they were made.
int served_at(int port, int addresses, int rate, int rtt_ms, int requests, long *reached)
{
    std::vector<std::unique_ptr<crs_test::Churn>> churn;
    for (int host = 1; host <= addresses; host++)
        churn.push_back(std::make_unique<crs_test::Churn>("127.0.10." + std::to_string(host),
                                                          MGMT_IP, port, rate / addresses));
    usleep(500 * 1000); // the table fills
    long opened = 0;
    for (auto &c : churn)
        opened -= c->opened();
    auto begin = std::chrono::steady_clock::now();
    int served = 0;
    for (int r = 0; r < requests; r++) {
        auto start = std::chrono::steady_clock::now();
        std::string nonce = crs_test::nonce_of(crs_test::exchange_after(ACS_IP, MGMT_IP, port, GET, rtt_ms));
        std::string a = nonce.empty() ? "" : crs_test::exchange_after(ACS_IP, MGMT_IP, port,
                                                                      authorized_get(nonce), rtt_ms);
        served += a.rfind("HTTP/1.1 200 OK\r\n", 0) == 0 &&
                  std::chrono::steady_clock::now() - start <= std::chrono::seconds(10);
    }
    for (auto &c : churn)
        opened += c->opened();
    double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    *reached = (long)(opened / took);
    return served;
}

// The lowest rate at which no request was served, NOT_KEPT_OUT for none.
int kept_out_rate(int port, int addresses, int rtt_ms, int requests)
{
    for (int rate = RATE_MIN; rate <= RATE_MAX; rate *= 2) {
        long reached = 0;
        int served = served_at(port, addresses, rate, rtt_ms, requests, &reached);
        printf("  %d addresses, %4d connections/s (reached %ld/s): %2d of %d served\n", addresses,
               rate, reached, served, requests);
        fflush(stdout);
        if (served == 0)
            return rate;
    }
    return NOT_KEPT_OUT;
}

} // namespace

int main(int argc, char **argv)
{
    int reps = argc > 1 ? atoi(argv[1]) : 3;
    int rtt_ms = argc > 2 ? atoi(argv[2]) : 150;
    int requests = argc > 3 ? atoi(argv[3]) : 10;
    static HeldPort held;
    int port = held.take();
    if (port <= 0 || !start_server(port)) {
        fprintf(stderr, "cpe_bench_conn_req: server did not start\n");
        return 1;
    }
    setenv("CPE_TIME_SCALE", "1", 1);
    for (int addresses : {1, 2, 8}) {
        std::vector<int> rates;
        for (int r = 0; r < reps; r++)
            rates.push_back(kept_out_rate(port, addresses, rtt_ms, requests));
        std::sort(rates.begin(), rates.end());
        int median = rates[rates.size() / 2];
        if (median == NOT_KEPT_OUT)
            printf("%d addresses, round trip %d ms: ACS served at every rate up to %d/s\n",
                   addresses, rtt_ms, RATE_MAX);
        else
            printf("%d addresses, round trip %d ms: ACS kept out from %d connections/s (median of %d)\n",
                   addresses, rtt_ms, median, reps);
    }
    return 0;
}
