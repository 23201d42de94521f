#pragma once
// A loopback server whose requests the HTTP library answers: its handlers,
// routing and answer writing, behind the caps of loopback.h. The library
// only ever sees a request that has arrived whole; it reads it from memory
// and writes its answer within the deadline. Requests carry no "Range" and
// no "Expect" header by then: every answer holds the whole content, and the
// server already told a waiting client to send its body. The library's
// body limit is Limits::maxBody, so a larger body gets its 413.

#include <httplib.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

#include "platform/error/error.h"
#include "platform/loopback/loopback.h"

namespace platform::loopback {

class HttpServer {
 public:
  using Setup = std::function<void(httplib::Server&)>;

  // As Server::Listen; setup installs the library server's handlers before
  // the first request is read.
  static Result<std::unique_ptr<HttpServer>> Listen(Server::Options options, const Setup& setup);

  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;
  ~HttpServer() = default;

  int Port() const { return front_->Port(); }
  Status Wait() { return front_->Wait(); }
  void Stop(std::chrono::milliseconds grace = 250ms) { front_->Stop(grace); }

 private:
  struct State;
  HttpServer(std::shared_ptr<State> state, std::unique_ptr<Server> front)
      : state_(std::move(state)), front_(std::move(front)) {}
  std::shared_ptr<State> state_;
  std::unique_ptr<Server> front_;
};

// Answers one exchange with the library server: what HttpServer does for
// each request.
void Answer(httplib::Server& server, Exchange& exchange);

// The method of the request being answered as its client sent it. A method
// the library does not route (any but GET, HEAD, POST, PUT, DELETE, OPTIONS
// and PATCH; "get" too) reaches the handlers as "POST", with its body and
// routed by its path like one; a handler that tells methods apart reads it
// here. A GET, HEAD or OPTIONS request's body reaches them as well.
std::string MethodAsSent(const httplib::Request& req);

// From a handler the library runs for Answer: the answer's body is length
// bytes of file from offset on, written by the front from the descriptor
// after the head the library writes (Exchange::SendFileAfter). The handler
// sets "Content-Length" to length itself and gives the library no content.
// False (and nothing is sent) outside such a handler, or for HEAD.
bool SendFileAfterHead(platform::fsutil::File file, std::uint64_t offset, std::uint64_t length);

}  // namespace platform::loopback
