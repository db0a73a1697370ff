/*
 * Words a failed request by the stage at which it failed, with the address stripped of its
 * credentials, and words a status code as its number followed by its reason phrase.
 */
#include "desktop/http_texts.h"

namespace varnel::desktop {

std::string http_failure_text(const extract::HttpError& error, const std::string& address) {
  // An address may carry a user name and password (CORVALENT_API_BASE=https://user:pw@...):
  // never shown.
  const std::string url = extract::address_without_credentials(address);
  switch (error.stage) {
    case extract::HttpStage::Send: return "error sending request for url (" + url + ")";
    case extract::HttpStage::Redirect: return "error following redirect for url (" + url + ")";
    case extract::HttpStage::Body: return "error decoding response body";
    // Stalled and TooSlow return the client's own message unchanged, with no address added.
    case extract::HttpStage::Stalled:
    case extract::HttpStage::TooSlow: return error.message;
    case extract::HttpStage::Stopped: return "stopped";
    case extract::HttpStage::ProxyAuth:
      return "error sending request for url (" + url + "): " + extract::kProxyAuthText;
  }
  // A stage value not listed above also falls back to the client's message.
  return error.message;
}

std::string status_text(long status) {
  return std::to_string(status) + " " + std::string(extract::status_reason_phrase(status));
}

}  // namespace varnel::desktop
