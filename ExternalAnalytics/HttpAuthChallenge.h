// The authentication challenges of an HTTP reply: every WWW-Authenticate
// field of the header (its name in any case), each of which may hold several
// challenges, with their parameters. Quoted values are unescaped, so a realm
// may hold commas; a field that breaks the syntax is dropped from where it
// breaks, so half-read parameters are never used.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "CommonL/CString.h"

struct HttpAuthChallenge {
  std::string scheme;  // as the device wrote it
  std::vector<std::pair<std::string, std::string>> parameters;  // names in lower case

  bool IsScheme(const char* name) const;
  bool Has(const char* name) const;
  // "" when absent.
  std::string Parameter(const char* name) const;
};

std::vector<HttpAuthChallenge> ParseAuthChallenges(const CString& header);

// The status code of the header's status line, 0 when there is none.
int HttpStatusCode(const CString& header);

// The value of the first header field of that name (any case), without the
// blanks around it; "" when absent.
std::string HttpHeaderField(const CString& header, const char* name);
