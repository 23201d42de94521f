// cpp-httplib, opened when the first loopback server is made. Loading it at
// start-up brings in OpenSSL, brotli and zlib and runs OpenSSL's set-up,
// about a third of the start of every command. The member functions the
// tool calls are defined here and call through to the library's own, found
// by their mangled names; the constructor and destructor are in
// httplib_object.cpp, which cannot see the class. A member not defined here
// fails to link: add it here, with its mangled name from `nm -D`.
#include <httplib.h>

#include "platform/ondemand/httplib_library.h"

namespace {

// Turns a member-function pointer type into a plain function-pointer type that takes the object
// pointer as its first argument, which is where the Itanium C++ ABI passes this for a non-virtual
// member. Only the two specialisations below are defined, so any other type fails to compile.
template <typename M>
struct CallThrough;
// Example: Server& (Server::*)(int) becomes Server& (*)(Server*, int), the type that
// set_address_family's symbol is called through.
template <typename R, typename C, typename... A>
struct CallThrough<R (C::*)(A...)> {
  using type = R (*)(C*, A...);
};
// A const member keeps its constness on the object pointer: bool (Request::*)(const std::string&)
// const becomes bool (*)(const Request*, const std::string&), so has_header can pass its const
// this without a cast.
template <typename R, typename C, typename... A>
struct CallThrough<R (C::*)(A...) const> {
  using type = R (*)(const C*, A...);
};

}  // namespace

// The member's type follows the mangled name (it may hold commas).
#define KOLV_CALL(mangled, ...)                                                                      \
  static const auto real =                                                                           \
      reinterpret_cast<CallThrough<__VA_ARGS__>::type>(platform::ondemand::Httplib().Require(mangled)); \
  return real

// Mangled parts that recur: std::string const&, and the handler types.
#define KOLV_STR "RKNSt7__cxx1112basic_stringIcSt11char_traitsIcESaIcEEE"
// Overloads of one member differ only in this handler fragment, so choosing KOLV_HANDLER or
// KOLV_READER is what binds the Handler or the HandlerWithContentReader version of the same route
// method.
#define KOLV_HANDLER "St8functionIFvRKNS_7RequestERNS_8ResponseEEE"
#define KOLV_READER "St8functionIFvRKNS_7RequestERNS_8ResponseERKNS_13ContentReaderEEE"

namespace httplib {

using Route = Server& (Server::*)(const std::string&, Server::Handler);
using ReadingRoute = Server& (Server::*)(const std::string&, Server::HandlerWithContentReader);

// The macro ends in return real, so the parenthesised arguments written after it become the call:
// return real(this, pattern, std::move(handler)). The static is initialised on the first call
// only, and that first call is what opens the library; a missing symbol ends the process inside
// Require instead of leaving a null pointer to call.
Server& Server::Get(const std::string& pattern, Handler handler) {
  KOLV_CALL("_ZN7httplib6Server3GetE" KOLV_STR KOLV_HANDLER, Route)(this, pattern, std::move(handler));
}
Server& Server::Post(const std::string& pattern, Handler handler) {
  KOLV_CALL("_ZN7httplib6Server4PostE" KOLV_STR KOLV_HANDLER, Route)(this, pattern, std::move(handler));
}
// Each definition has its own function-local static, so the two Post overloads bind two different
// symbols and never share a cached address.
Server& Server::Post(const std::string& pattern, HandlerWithContentReader handler) {
  KOLV_CALL("_ZN7httplib6Server4PostE" KOLV_STR KOLV_READER, ReadingRoute)(this, pattern, std::move(handler));
}
Server& Server::Put(const std::string& pattern, Handler handler) {
  KOLV_CALL("_ZN7httplib6Server3PutE" KOLV_STR KOLV_HANDLER, Route)(this, pattern, std::move(handler));
}
Server& Server::Put(const std::string& pattern, HandlerWithContentReader handler) {
  KOLV_CALL("_ZN7httplib6Server3PutE" KOLV_STR KOLV_READER, ReadingRoute)(this, pattern, std::move(handler));
}
Server& Server::Patch(const std::string& pattern, Handler handler) {
  KOLV_CALL("_ZN7httplib6Server5PatchE" KOLV_STR KOLV_HANDLER, Route)(this, pattern, std::move(handler));
}
Server& Server::Patch(const std::string& pattern, HandlerWithContentReader handler) {
  KOLV_CALL("_ZN7httplib6Server5PatchE" KOLV_STR KOLV_READER, ReadingRoute)(this, pattern, std::move(handler));
}
Server& Server::Delete(const std::string& pattern, Handler handler) {
  KOLV_CALL("_ZN7httplib6Server6DeleteE" KOLV_STR KOLV_HANDLER, Route)(this, pattern, std::move(handler));
}
Server& Server::Delete(const std::string& pattern, HandlerWithContentReader handler) {
  KOLV_CALL("_ZN7httplib6Server6DeleteE" KOLV_STR KOLV_READER, ReadingRoute)(this, pattern, std::move(handler));
}
Server& Server::Options(const std::string& pattern, Handler handler) {
  KOLV_CALL("_ZN7httplib6Server7OptionsE" KOLV_STR KOLV_HANDLER, Route)(this, pattern, std::move(handler));
}

// Two adjacent string literals, which the compiler joins into one symbol name; the member type is
// written out in full because no alias above covers HandlerWithResponse.
Server& Server::set_pre_routing_handler(HandlerWithResponse handler) {
  KOLV_CALL("_ZN7httplib6Server23set_pre_routing_handlerESt8functionIFNS0_15HandlerResponseERKNS_7RequestERNS_"
            "8ResponseEEE",
            Server& (Server::*)(HandlerWithResponse))(this, std::move(handler));
}
Server& Server::set_post_routing_handler(Handler handler) {
  KOLV_CALL("_ZN7httplib6Server24set_post_routing_handlerE" KOLV_HANDLER, Server& (Server::*)(Handler))
  (this, std::move(handler));
}
Server& Server::set_address_family(int family) {
  KOLV_CALL("_ZN7httplib6Server18set_address_familyEi", Server& (Server::*)(int))(this, family);
}
Server& Server::set_socket_options(SocketOptions socket_options) {
  KOLV_CALL("_ZN7httplib6Server18set_socket_optionsESt8functionIFviEE", Server& (Server::*)(SocketOptions))
  (this, std::move(socket_options));
}
// The trailing m here, and the l pairs in the timeout symbols, mangle unsigned long and long. They
// match size_t and time_t only where those are the types' definitions, as on 64-bit Linux;
// anywhere else the lookup fails and Require ends the process.
Server& Server::set_keep_alive_max_count(size_t count) {
  KOLV_CALL("_ZN7httplib6Server24set_keep_alive_max_countEm", Server& (Server::*)(size_t))(this, count);
}
Server& Server::set_read_timeout(time_t sec, time_t usec) {
  KOLV_CALL("_ZN7httplib6Server16set_read_timeoutEll", Server& (Server::*)(time_t, time_t))(this, sec, usec);
}
Server& Server::set_write_timeout(time_t sec, time_t usec) {
  KOLV_CALL("_ZN7httplib6Server17set_write_timeoutEll", Server& (Server::*)(time_t, time_t))(this, sec, usec);
}
Server& Server::set_payload_max_length(size_t length) {
  KOLV_CALL("_ZN7httplib6Server22set_payload_max_lengthEm", Server& (Server::*)(size_t))(this, length);
}
bool Server::bind_to_port(const std::string& host, int port, int socket_flags) {
  KOLV_CALL("_ZN7httplib6Server12bind_to_portE" KOLV_STR "ii", bool (Server::*)(const std::string&, int, int))
  (this, host, port, socket_flags);
}
int Server::bind_to_any_port(const std::string& host, int socket_flags) {
  KOLV_CALL("_ZN7httplib6Server16bind_to_any_portE" KOLV_STR "i", int (Server::*)(const std::string&, int))
  (this, host, socket_flags);
}
bool Server::listen_after_bind() {
  KOLV_CALL("_ZN7httplib6Server17listen_after_bindEv", bool (Server::*)())(this);
}
// connection_closed is a reference in the member type, so the library's definition writes straight
// into the caller's variable.
bool Server::process_request(Stream& strm, bool close_connection, bool& connection_closed,
                             const std::function<void(Request&)>& setup_request) {
  KOLV_CALL("_ZN7httplib6Server15process_requestERNS_6StreamEbRbRKSt8functionIFvRNS_7RequestEEE",
            bool (Server::*)(Stream&, bool, bool&, const std::function<void(Request&)>&))
  (this, strm, close_connection, connection_closed, setup_request);
}
bool Server::is_running() const {
  KOLV_CALL("_ZNK7httplib6Server10is_runningEv", bool (Server::*)() const)(this);
}
// return real(this) is still valid in a void function, because a void function may return a void
// expression; this lets KOLV_CALL serve stop unchanged.
void Server::stop() { KOLV_CALL("_ZN7httplib6Server4stopEv", void (Server::*)())(this); }

bool Request::has_header(const std::string& key) const {
  KOLV_CALL("_ZNK7httplib7Request10has_headerE" KOLV_STR, bool (Request::*)(const std::string&) const)(this, key);
}
std::string Request::get_header_value(const std::string& key, size_t id) const {
  KOLV_CALL("_ZNK7httplib7Request16get_header_valueE" KOLV_STR "m",
            std::string (Request::*)(const std::string&, size_t) const)(this, key, id);
}
bool Request::has_param(const std::string& key) const {
  KOLV_CALL("_ZNK7httplib7Request9has_paramE" KOLV_STR, bool (Request::*)(const std::string&) const)(this, key);
}
std::string Request::get_param_value(const std::string& key, size_t id) const {
  KOLV_CALL("_ZNK7httplib7Request15get_param_valueE" KOLV_STR "m",
            std::string (Request::*)(const std::string&, size_t) const)(this, key, id);
}

// The second string parameter appears in the symbol as a back-reference to the type already
// written, as the mangling requires, rather than as KOLV_STR again.
void Response::set_header(const std::string& key, const std::string& val) {
  KOLV_CALL("_ZN7httplib8Response10set_headerE" KOLV_STR "S8_",
            void (Response::*)(const std::string&, const std::string&))(this, key, val);
}
// Same symbol shape and member type as set_header; only the member name differs.
void Response::set_content(const std::string& s, const std::string& content_type) {
  KOLV_CALL("_ZN7httplib8Response11set_contentE" KOLV_STR "S8_",
            void (Response::*)(const std::string&, const std::string&))(this, s, content_type);
}

}  // namespace httplib
