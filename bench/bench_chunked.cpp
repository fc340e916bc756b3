// One ACS request that arrives in many small reads: a GetParameterValues of
// about 400 KB (blanks between its tags) sent with its body in 1-byte
// chunks (about 2.4 MB on the wire), against the same request with a
// Content-Length. Both are written in 1,460-byte pieces (one TCP segment
// each) with a pause between pieces (10 ms unless PAUSE_US says otherwise),
// so that each piece is one read of the agent. Each repetition is one whole session (Inform, InformResponse, the
// empty POST, the request answered, the ACS's 204) run by the agent's
// transport and session handler in this process; the figure is the CPU
// time of the process without that of the ACS's thread. Interleaved, REPS
// repetitions each; the medians and their ratio. A third side, the
// Content-Length request in as many reads as the chunked one (pieces of a
// sixth the size), tells the cost of the reads themselves from that of the
// parse.
//
// Usage: cpe_bench_chunked [REPS [PAUSE_US]]
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <semaphore.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "accessTree_init.h"
#include "acs_wire.h"
#include "agent_conf.h"
#include "bench_sandbox.h"
#include "comm.h"
#include "cpe_req_list.h"
#include "event.h"
#include "global_res.h"
#include "logger.h"
#include "sync_and_mutex.h"
#include "test_wait.h"
#include "tr069_channel_update.h"
#include "tr069_param_change.h"

namespace {

const double RATIO_GOAL = 3.0;
const size_t MESSAGE_BYTES = 400 * 1024;
const size_t PIECE_BYTES = 1460;

const char NAME[] = "InternetGatewayDevice.DeviceInfo.ProvisioningCode";
const char XML_HEAD[] = "HTTP/1.1 200 OK\r\nContent-Type: text/xml; charset=utf-8\r\n";
const char NO_CONTENT[] = "HTTP/1.1 204 No Content\r\nContent-Length: 0\r\n\r\n";

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

double seconds(const struct timeval &t)
{
    return (double)t.tv_sec + (double)t.tv_usec / 1e6;
}

double process_cpu(void)
{
    struct rusage u;
    getrusage(RUSAGE_SELF, &u);
    return seconds(u.ru_utime) + seconds(u.ru_stime);
}

double thread_cpu(void)
{
    struct timespec t;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return (double)t.tv_sec + (double)t.tv_nsec / 1e9;
}

std::string envelope(const std::string &method)
{
    return "<?xml version=\"1.0\"?><SOAP-ENV:Envelope "
           "xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\" "
           "xmlns:SOAP-ENC=\"http://schemas.xmlsoap.org/soap/encoding/\" "
           "xmlns:cwmp=\"urn:dslforum-org:cwmp-1-0\"><SOAP-ENV:Header>"
           "<cwmp:ID SOAP-ENV:mustUnderstand=\"1\">77</cwmp:ID></SOAP-ENV:Header>"
           "<SOAP-ENV:Body>" + method + "</SOAP-ENV:Body></SOAP-ENV:Envelope>";
}

std::string with_length(const std::string &body)
{
    return XML_HEAD + std::string("Content-Length: ") + std::to_string(body.size()) + "\r\n\r\n" +
           body;
}

std::string in_byte_chunks(const std::string &body)
{
    std::string out = XML_HEAD + std::string("Transfer-Encoding: chunked\r\n\r\n");
    out.reserve(out.size() + body.size() * 6 + 5);
    for (char c : body) {
        out += "1\r\n";
        out += c;
        out += "\r\n";
    }
    return out + "0\r\n\r\n";
}

bool write_pieces(int fd, const std::string &text, size_t piece, useconds_t pause)
{
    for (size_t at = 0; at < text.size(); at += piece) {
        size_t n = std::min(piece, text.size() - at);
        if (send(fd, text.data() + at, n, MSG_NOSIGNAL) != (ssize_t)n)
            return false;
        if (pause)
            usleep(pause);
    }
    return true;
}

// The ACS of one session on its own thread: the replies in turn, the big
// request in pieces of piece bytes. *acs_cpu gets the thread's CPU time, *answered whether
// the agent's answer to the big request came.
void serve_session(int lfd, const std::string &big, size_t piece, useconds_t pause,
                   double *acs_cpu, bool *answered)
{
    double start = thread_cpu();
    *answered = false;
    struct pollfd p = {lfd, POLLIN, 0};
    int fd = poll(&p, 1, 20000) == 1 ? accept(lfd, nullptr, nullptr) : -1;
    if (fd >= 0) {
        int on = 1;
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        const std::string inform_response = with_length(
            envelope("<cwmp:InformResponse><MaxEnvelopes>1</MaxEnvelopes></cwmp:InformResponse>"));
        if (!read_request(fd).empty() && write_pieces(fd, inform_response, 65536, 0) &&
            !read_request(fd).empty() && write_pieces(fd, big, piece, pause)) {
            std::string reply = read_request(fd);
            *answered = reply.find("GetParameterValuesResponse") != std::string::npos;
            write_pieces(fd, NO_CONTENT, 65536, 0);
            while (!read_request(fd).empty()) {
            }
        }
        close(fd);
    }
    *acs_cpu = thread_cpu() - start;
}

// One session against the ACS; the agent's CPU seconds, -1 when it failed.
double session_cpu(int lfd, const std::string &big, size_t piece, useconds_t pause)
{
    double acs_cpu = 0;
    bool answered = false;
    add_event(EVENT_BOOT, "");
    double start = process_cpu();
    std::thread acs(serve_session, lfd, std::cref(big), piece, pause, &acs_cpu, &answered);
    bool ended = start_session() == 0;
    if (ended) {
        struct timespec ts;
        clock_gettime(CLOCK_REALTIME, &ts);
        ts.tv_sec += 120;
        ended = sem_timedwait(&SEM_CONNECTED, &ts) == 0;
        sem_post(&SEM_CONNECTED);
    }
    acs.join();
    double cpu = process_cpu() - start - acs_cpu;
    return ended && answered ? cpu : -1;
}

// The session state that start-up leaves, with the ACS at port.
bool session_state(int port)
{
    def_level = 0;
    strcpy(log_module, "bench");
    strcpy(param_conf_path, "/kvconf/param.xml");
    if (init_object_tree() != 0 || init_sync_and_mutex() != 0 ||
        init_changed_param_name_list() != 0 || init_req_list() != 0)
        return false;
    for (struct qbuf_head *h : {&empty_qbuf_head, &send_qbuf_head, &recv_qbuf_head})
        if (init_qbuf_head(h) != 0)
            return false;
    if (qbuf_alloc(&empty_qbuf_head, QBUF_NUM) != 0)
        return false;
    init_event_list();
    init_try_time();
    set_loopback_session("http://127.0.0.1:" + std::to_string(port) + "/acs");
    return true;
}

useconds_t pause_us = 10000;

int run(const std::string &root, int reps)
{
    setenv("CPE_ROOT", root.c_str(), 1);
    setenv("CPE_SIM_QUIET", "1", 1);
    int port = 0;
    int lfd = startup_test::listen_loopback(&port);
    if (!session_state(port)) {
        fprintf(stderr, "bench_chunked: the session state was not made (%s)\n", root.c_str());
        return 1;
    }
    const std::string gpv = "<cwmp:GetParameterValues><ParameterNames "
                            "SOAP-ENC:arrayType=\"xsd:string[1]\"><string>" +
                            std::string(NAME) + "</string></ParameterNames></cwmp:GetParameterValues>";
    const std::string body = envelope(std::string(MESSAGE_BYTES - envelope(gpv).size(), ' ') + gpv);
    const std::string plain = with_length(body), chunked = in_byte_chunks(body);
    const size_t small_piece = PIECE_BYTES * plain.size() / chunked.size();
    std::vector<double> a, b, c;
    for (int r = 0; r < reps; r++) {
        a.push_back(session_cpu(lfd, chunked, PIECE_BYTES, pause_us));
        b.push_back(session_cpu(lfd, plain, PIECE_BYTES, pause_us));
        c.push_back(session_cpu(lfd, plain, small_piece, pause_us));
        if (a.back() < 0 || b.back() < 0 || c.back() < 0) {
            fprintf(stderr, "bench_chunked: a session failed (%s)\n", root.c_str());
            close(lfd);
            return 1;
        }
    }
    close(lfd);
    double ma = median(a), mb = median(b), mc = median(c);
    printf("ACS request of %zu KB in %zu-byte pieces %u us apart, agent CPU, medians of %d "
           "interleaved sessions\n",
           body.size() / 1024, PIECE_BYTES, (unsigned)pause_us, reps);
    printf("%-34s %10.1f ms (%zu bytes)\n", "1-byte chunks", ma * 1e3, chunked.size());
    printf("%-34s %10.1f ms (%zu bytes)\n", "Content-Length", mb * 1e3, plain.size());
    printf("%-34s %10.2f   goal <= %.0f: %s\n", "ratio", ma / mb, RATIO_GOAL,
           ma / mb <= RATIO_GOAL ? "met" : "not met");
    printf("%-34s %10.1f ms (%zu-byte pieces)\n", "Content-Length, as many reads", mc * 1e3,
           small_piece);
    printf("%-34s %10.2f\n", "ratio to it", ma / mc);
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    int reps = argc > 1 ? atoi(argv[1]) : 3;
    if (argc > 2)
        pause_us = (useconds_t)atoi(argv[2]);
    return bench_in_sandbox("chunked", reps, run);
}
