// GetParameterValues benchmark: the request, what a reply holds, and the
// bare Mini-XML answer (bench_gpv_bare.cpp).
#pragma once

#include <string>
#include <vector>

#include "TRF_param.h"

#define GPV_LAN "InternetGatewayDevice.LANDevice."
#define GPV_IGD "InternetGatewayDevice."

// The ACS's request for one name as the receive path holds it: HTTP header
// and envelope (cwmp:ID "bench-1").
std::string gpv_request(const char *name);

// The envelope of an HTTP message (what follows its empty line).
std::string gpv_body_of(const std::string &message);

// Occurrences of what in text.
size_t gpv_count_of(const std::string &text, const char *what);

// The FaultCode of a reply, 0 for none.
int gpv_fault_of(const std::string &body);

// One value of the reply: its name, the device-library getter, its type
// letter and instance numbers; a write-only string answers empty.
struct GpvRead {
    std::string name, getter;
    char type;
    bool write_only;
    LocateInfo loc;
};

// The values a GetParameterValues of the object path name answers, in the
// order the agent's reply lists them, from the agent's access tree.
std::vector<GpvRead> gpv_reads(const char *name);

// Answers with Mini-XML alone: one reference to the device library, one
// look-up and call per getter with the value's instance numbers, the
// response built and written behind an HTTP header into buf
// (QBUF_TEXT_SIZE bytes), or the agent's fault 9004 reply once the entries
// pass one transport buffer, at the value where the agent stops. The
// message length, or -1.
int gpv_bare_answer(const std::vector<GpvRead> &reads, char *buf);
