// What libcurl's callbacks share with the client during one transfer: the sockets it opens,
// the limits it watches and what it collects. Internal to src/http. One transfer at a time.
#pragma once

#include <curl/curl.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "http/http.h"

namespace tallyvane::http::detail {

using SteadyClock = std::chrono::steady_clock;

// The sockets of the client's connections, open or kept alive. libcurl reports the socket
// of a transfer only once it is over, so each is noted as it is opened.
struct Sockets {
  std::vector<curl_socket_t> open;
  std::uint64_t closedReceived = 0;  // bytes the sockets closed so far had received

  // What the kernel counts on them, TLS records and header bytes included, which no libcurl
  // counter shows while a header line is still incomplete.
  std::uint64_t WireBytes() const;
  // The bytes every socket of the client has received, closed ones included: never less
  // than before.
  std::uint64_t ReceivedBytes() const;
};

// Why a callback ended a transfer early.
enum class Abort {
  None,
  Stall,        // no byte moved for the stall limit
  Deadline,     // the whole request took too long
  RunDeadline,  // the client's requests together took too long
  TooLarge,     // the decoded body outgrew the limit
  Signal,       // a stop signal arrived
  OutOfMemory,  // an allocation failed inside a callback
};

// What the callbacks collect during one transfer.
struct Transfer {
  Response response;
  int blockStatus = 0;       // status of the header block being read
  bool headersDone = false;  // the final (non-1xx) header block has ended
  const Limits* limits = nullptr;
  SteadyClock::time_point deadline;     // of this request
  SteadyClock::time_point runDeadline;  // of all the client's requests
  SteadyClock::time_point lastActivity;
  const Sockets* sockets = nullptr;
  std::uint64_t lastWire = 0;  // bytes the connection's socket has received and sent
  curl_off_t lastDown = 0, lastUp = 0;
  std::uint64_t headerBytes = 0;  // header bytes libcurl has handed over, whole lines only
  Abort abort = Abort::None;
  // A body handed out through onUpload, for a request that must not be sent twice.
  std::string_view upload;
  std::size_t uploaded = 0;
};

struct HeaderList {
  curl_slist* list = nullptr;
  ~HeaderList() { curl_slist_free_all(list); }
  bool Add(const std::string& line) {
    curl_slist* next = curl_slist_append(list, line.c_str());
    if (next == nullptr) return false;
    list = next;
    return true;
  }
};

// The callbacks, installed by the client with the Sockets or the Transfer as their user data.
// None lets an exception reach libcurl: a failed allocation ends the transfer as
// Abort::OutOfMemory.
curl_socket_t onOpenSocket(void* userp, curlsocktype purpose, curl_sockaddr* address);
int onCloseSocket(void* userp, curl_socket_t sock);
int onProgress(void* userp, curl_off_t downTotal, curl_off_t down, curl_off_t upTotal,
               curl_off_t up);
std::size_t onHeader(char* data, std::size_t size, std::size_t count, void* userp);
std::size_t onBody(char* data, std::size_t size, std::size_t count, void* userp);
// Hands out the rest of Transfer::upload. Having no way back to its start, libcurl cannot
// send the body a second time on a connection of its choosing.
std::size_t onUpload(char* buffer, std::size_t size, std::size_t count, void* userp);

}  // namespace tallyvane::http::detail
