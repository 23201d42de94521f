/*
 * Runs the directory sign-in. It picks a data center, starts a loopback listener for the portal's
 * origin, opens the portal's login page in a browser and blocks until the page posts a session.
 * The listener's handler checks the path and Origin, answers preflights, and decodes the body with
 * a case-insensitive decoder that reports errors in the wording of Go's JSON decoder. It then
 * hands the record to the main thread through SessionHandoff. Once a record is taken, the listener
 * stops and the session's id, groups and user are written to the configuration, after the stored
 * tokens are removed and the data center is set.
 */
#include "cmd/kolv/commands/ldap.h"

#include <array>
#include <cctype>
#include <condition_variable>
#include <mutex>

#include "cmd/kolv/commands/flags.h"
#include "cmd/kolv/commands/logger.h"
#include "cmd/kolv/commands/root.h"
#include "cmd/kolv/commands/settings.h"
#include "cmd/kolv/commands/tokens.h"
#include "internal/browser/browser.h"
#include "internal/clients/veylaconnect/listener.h"
#include "platform/config/config.h"
#include "platform/gojson/gojson.h"
#include "platform/terminal/select.h"
#include "platform/timefmt/timefmt.h"

namespace cmd::kolv::commands {
namespace {

namespace vc = internal::clients::veylaconnect;
using Json = platform::gojson::OrderedJson;

// Offered in this order when --datacenter names none of them. "prod" is turned into "pdx1" after
// the choice.
constexpr std::array<const char*, 4> kLdapDataCenters = {"b1-prv", "g1-cmh", "prod", "gov1"};

std::string Lower(std::string_view text) {
  std::string out(text);
  for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// Null never reaches this function, because every caller handles null first. Any other unmatched
// kind is an object.
const char* KindName(const Json& j) {
  if (j.is_string()) return "string";
  if (j.is_number()) return "number";
  if (j.is_boolean()) return "bool";
  if (j.is_array()) return "array";
  return "object";
}

// E.g. {"sessionId":7} gives "json: cannot unmarshal number into Go struct field
// AuthenticateLdapResponse.sessionId of type string".
platform::Error FieldType(const Json& j, const char* field, const char* type) {
  return platform::Error(std::string("json: cannot unmarshal ") + KindName(j) +
                         " into Go struct field AuthenticateLdapResponse." + field + " of type " + type);
}

platform::Status Text(const Json& j, const char* field, std::string& out) {
  // Null leaves out unchanged, so a field given as null stays empty or keeps a value set earlier.
  if (j.is_null()) return {};
  if (!j.is_string()) return std::unexpected(FieldType(j, field, "string"));
  out = j.get<std::string>();
  return {};
}

platform::Status Point(const Json& j, std::optional<std::string>& out) {
  if (j.is_null()) return {};
  if (!j.is_string()) return platform::Fail("Time.UnmarshalJSON: input is not a JSON string");
  auto text = j.get<std::string>();
  // The time is only checked. The text is stored as posted, so "2024-05-01T18:00:00.5+02:00" is
  // kept verbatim.
  if (auto t = platform::timefmt::ParseRFC3339(text); !t) return std::unexpected(t.error());
  out = std::move(text);
  return {};
}

// Hands one posted session to the waiting main thread: a handler returns
// only once the main thread has taken its record or stopped waiting, so no
// post is answered 200 without being stored, and none waits forever.
struct SessionHandoff {
  std::mutex mu;
  std::condition_variable cv;
  // Holds at most one record. A later Offer waits until the slot empties or the handoff closes.
  std::optional<AuthenticateLdapResponse> slot;
  // slotTicket is the ticket of the record in the slot, and nextTicket is the next one to hand
  // out.
  std::uint64_t slotTicket = 0;
  std::uint64_t nextTicket = 1;
  // Copied from slotTicket by Take, so each waiting Offer can tell whether the record taken was
  // its own.
  std::uint64_t takenTicket = 0;
  // Set once by Take. After that, every Offer returns false without waiting.
  bool closed = false;

  // True when the main thread took this record.
  bool Offer(AuthenticateLdapResponse record) {
    std::unique_lock lock(mu);
    // Waits for an empty slot, so a concurrent post cannot overwrite the record already waiting.
    cv.wait(lock, [&] { return closed || !slot; });
    if (closed) return false;
    const std::uint64_t ticket = nextTicket++;
    slot = std::move(record);
    slotTicket = ticket;
    cv.notify_all();
    // Stays blocked until Take closes the handoff, so the handler's 200 is sent only after the
    // main thread holds the record.
    cv.wait(lock, [&] { return closed; });
    // E.g. the first post gets ticket 1 and Take records 1, so that post returns true. A second
    // post waiting for the slot sees closed and returns false.
    return takenTicket == ticket;
  }

  AuthenticateLdapResponse Take() {
    std::unique_lock lock(mu);
    // Waits with no timeout until a post fills the slot.
    cv.wait(lock, [&] { return slot.has_value(); });
    AuthenticateLdapResponse record = std::move(*slot);
    slot.reset();
    takenTicket = slotTicket;
    // Closing wakes every waiting Offer at once: the one whose record was taken and any still
    // waiting for the slot.
    closed = true;
    cv.notify_all();
    return record;
  }
};

// The access-control headers of every answer: the portal's page reads the
// status of a refusal only when they are there.
platform::loopback::HeaderList PortalHeaders(const std::string& origin) {
  return {{"Access-Control-Allow-Origin", origin},
          {"Access-Control-Allow-Methods", "POST, OPTIONS"},
          {"Access-Control-Allow-Headers", "*"}};
}

// The listener's one path, for the portal's origin alone: a preflight is
// answered 204, anything else is the session posted (any method: its body
// is decoded, as the front read it).
void AnswerLdapRequest(platform::loopback::Exchange& e, const std::string& origin, SessionHandoff& handoff) {
  auto headers = PortalHeaders(origin);
  auto text = [&](int status, const std::string& body) {
    headers.emplace_back("Content-Type", "text/plain; charset=utf-8");
    e.Reply(status, headers, body);
  };
  // A path that cannot be unescaped, or any path other than kLdapPath, is answered 404.
  const auto path = platform::loopback::Unescape(e.Path(), false);
  if (!path || *path != kLdapPath) return text(404, "404 page not found\n");
  // The origin is checked before the body is looked at.
  if (e.Header("Origin") != origin) {
    e.Reply(403, headers);
    return;
  }
  if (e.Method() == "OPTIONS") {
    e.Reply(204, headers);
    return;
  }
  auto record = decodeAuthenticateLdapResponse(e.Body());
  // A body that decodes but has an empty sessionId, such as "{}" or "null", is refused 400 like a
  // malformed one.
  if (record && record->SessionID.empty()) record = platform::Fail("sessionId must not be empty");
  if (!record) return text(400, record.error().Text() + "\n");
  // Blocks until the main thread takes a record. False means a different post's record was taken,
  // which is answered 409.
  if (!handoff.Offer(std::move(*record))) return text(409, "a directory session was already received\n");
  e.Reply(200, headers);
}

}  // namespace

platform::Result<AuthenticateLdapResponse> decodeAuthenticateLdapResponse(std::string_view body) {
  auto j = platform::gojson::Parse(body);
  if (!j) return std::unexpected(j.error());
  AuthenticateLdapResponse out;
  // A JSON null gives an empty record, which AnswerLdapRequest then refuses for its empty
  // SessionID.
  if (j->is_null()) return out;
  if (!j->is_object()) {
    return platform::Fail(std::string("json: cannot unmarshal ") + KindName(*j) +
                          " into Go value of type commands.AuthenticateLdapResponse");
  }
  for (auto it = j->begin(); it != j->end(); ++it) {
    // Keys are compared in lower case, so "SESSIONID" and "sessionId" both fill SessionID. Keys
    // outside the five are skipped.
    const std::string key = Lower(it.key());
    const Json& v = it.value();
    platform::Status st;
    if (key == "sessionid") {
      st = Text(v, "sessionId", out.SessionID);
    } else if (key == "userid") {
      st = Text(v, "userId", out.UserID);
    } else if (key == "groups") {
      if (v.is_null()) {
        // Null empties the list. An array replaces the list entirely rather than appending to it.
        out.Groups.clear();
      } else if (!v.is_array()) {
        st = std::unexpected(FieldType(v, "groups", "[]string"));
      } else {
        out.Groups.clear();
        for (const auto& g : v) {
          std::string group;
          // Stops at the first element that is not a string. The error then names the field
          // "groups" with type string.
          if (st = Text(g, "groups", group); !st) break;
          out.Groups.push_back(std::move(group));
        }
      }
    } else if (key == "sessionstart") {
      st = Point(v, out.SessionStart);
    } else if (key == "sessionend") {
      st = Point(v, out.SessionEnd);
    }
    if (!st) return std::unexpected(st.error());
  }
  return out;
}

platform::Status clarifyLoginMethodPrompt() {
  platform::terminal::Select list;
  list.label =
      "Looks like you provided both the --internal and --ldap flags. Which authentication method would you like to "
      "use?";
  list.items = {"LDAP", "Standard (internal)"};
  auto choice = list.Run();
  if (!choice) return std::unexpected(choice.error());
  if (choice->label == "LDAP") {
    flags::internalFlag = false;
  } else {
    flags::ldapLogin = false;
  }
  return {};
}

std::optional<int> promptPerformLdapLogin(const Context& ctx, const std::string& dataCenter) {
  auto& logger = packageLogger();
  // Loops only after "Learn more": the browser's result is ignored and the question is asked
  // again.
  while (true) {
    platform::terminal::Select list;
    list.label =
        "First party developers are encouraged to authenticate using LDAP (kolv init --ldap). Would you like to "
        "authenticate using LDAP now?";
    list.items = {"Yes", "No", "Learn more (opens a browser)"};
    auto choice = list.Run();
    if (!choice) {
      // A failed list ends the process with exit code 1 instead of letting init go on.
      logger.Infof("%v", choice.error());
      return 1;
    }
    if (choice->label == "Yes") return handleLdapLogin(ctx);
    if (choice->label == "No") return std::nullopt;
    (void)internal::browser::OpenBrowser(PortalDocumentation(dataCenter));
  }
}

int handleLdapLogin(const Context&) {
  auto& logger = packageLogger();
  std::string dc;
  // Uses --datacenter only when it equals one of the offered names exactly. Anything else,
  // including empty, leads to the prompt.
  for (const char* offered : kLdapDataCenters) {
    if (flags::datacenter == offered) dc = offered;
  }
  if (dc.empty()) {
    platform::terminal::Select list;
    list.label = "Which datacenter would you like to use?";
    list.items.assign(kLdapDataCenters.begin(), kLdapDataCenters.end());
    auto choice = list.Run();
    if (!choice) {
      logger.Infof("Failed to select datacenter: %v", choice.error());
      return 1;
    }
    dc = choice->label;
  }
  // "prod" is the name offered to the user, but the portal login address is built from "pdx1".
  if (dc == "prod") dc = "pdx1";

  const std::string login = PortalLogin(dc);
  auto portal = vc::ParseAddress(login);
  if (!portal) {
    standardLog("could not start server: invalid developer portal login address: " + portal.error().Text());
    return 1;
  }
  // The port comes from the ldap-listener-port setting when set, else kLdapListenerPort.
  auto port = SettingPort(settings::kLdapListenerPort, kLdapListenerPort);
  if (!port) {
    standardLog("could not start server: " + port.error().Text());
    return 1;
  }
  if (auto st = applyLoopbackSettings(); !st) {
    standardLog("could not start server: " + st.error().Text());
    return 1;
  }
  // Listening before the browser is sent, so the portal's post cannot beat
  // the listener and a taken port is told before anything else happens.
  auto handoff = std::make_shared<SessionHandoff>();
  const std::string origin = portal->Origin();
  // The lambda shares ownership of the handoff, so the handoff stays alive for as long as the
  // listener can still call the handler.
  auto listener = vc::Listener::Listen(
      *port, [origin, handoff](platform::loopback::Exchange& e) { AnswerLdapRequest(e, origin, *handoff); },
      vc::Listener::Options{.maxBodyBytes = kLdapMaxBodyBytes, .refusalHeaders = PortalHeaders(origin)});
  if (!listener) {
    standardLog("could not start server: " + listener.error().Text());
    return 1;
  }
  // A browser that fails to open is not fatal: the address is logged for the user to visit by
  // hand, and the wait below still runs.
  if (auto opened = internal::browser::OpenBrowser(login); !opened) {
    logger.Infof("Failed to open browser: %v\nVisit %s to log in to the cli", opened.error(), login);
  }

  // Blocks with no timeout until one post has been taken. Only then is the listener stopped.
  AuthenticateLdapResponse session = handoff->Take();
  (*listener)->Stop();

  (void)removeStoredTokens();
  (void)setConfiguredDataCenter(dc);
  auto& store = platform::config::Default();
  // The results of these writes are discarded, so the function returns 0 once a session has been
  // taken. ldap.user is the value getUserID falls back to.
  store.Set("ldap.session", session.SessionID);
  store.Set("ldap.groups", session.Groups);
  store.Set("ldap.user", session.UserID);
  (void)writeConfigFile();
  return 0;
}

}  // namespace cmd::kolv::commands
