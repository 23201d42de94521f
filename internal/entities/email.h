#pragma once
// One RFC 5322 mailbox ("a@b.c", "Name <a@b.c>", "a@b.c (Name)", or a group
// holding exactly one), parsed the way Go's net/mail.ParseAddress does, with
// its error texts.

#include <string>
#include <string_view>

#include "platform/error/error.h"

namespace internal::entities {

struct MailAddress {
  std::string name;     // display name; empty when none
  std::string address;  // local-part@domain
};

platform::Result<MailAddress> ParseMailAddress(std::string_view text);

}  // namespace internal::entities
