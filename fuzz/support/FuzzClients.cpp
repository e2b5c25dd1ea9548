/*
 * Runs one XML text through a VCA client's four document handlers in turn (events, counters,
 * statistics, objects); text that fails to load reaches none of them.
 */
#include "support/FuzzClients.h"

#include <memory>

namespace quorl_fuzz {

bool HandleVCADocument(VCAClient& client, const CString& xml) {
  VCAClient::Document document = std::make_shared<MSXML2::IXMLDOMDocument2>();
  if (!document->loadXML(xml)) return false;
  client.ProcessVCAEvents(document);
  client.ProcessVCACounters(document);
  client.ProcessVCAStatistics(document);
  client.ProcessVCAObjects(document);
  return true;
}

}  // namespace quorl_fuzz
