// The CrossPoint counter's reply to a poll: the HTTP header and body as the
// client reads them from the device, the XML report with its namespace, and
// the day, entrance and alarm elements the client walks.
#include <cstring>
#include <memory>

#include "ExternalAnalytics/SenTechCrossPointClient.h"
#include "support/FuzzSupport.h"
#include "support/OneShotDevice.h"

namespace {

// Polls in diagnostic mode: the reply is read and parsed, nothing is stored.
class PollingClient : public SenTechCrossPointClient {
 public:
  explicit PollingClient(unsigned short port) {
    DiagnosticMode(1);
    HTTPPort(port);
    DataURL("http://127.0.0.1/data/visitors.xml");
  }
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  quorl_fuzz::QuietLog();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static auto* device = new quorl_fuzz::OneShotDevice;
  static auto* poller = new PollingClient(device->Port());
  // Walks the alarms without a mapped entrance, so no row is written.
  static auto* walker = new SenTechCrossPointClient;
  std::string reply = quorl_fuzz::Text(data, size);
  device->Serve(reply);
  poller->ProcessData();
  device->Join();

  reply.resize(strlen(reply.c_str()));
  size_t body = reply.find("\r\n\r\n");
  auto document = std::make_shared<MSXML2::IXMLDOMDocument2>();
  document->setProperty("SelectionNamespaces", "xmlns:cp='urn:CrossPointDataFile-schema'");
  if (document->loadXML(reply.c_str() + (body == std::string::npos ? 0 : body + 4))) {
    _com_ptr_t<MSXML2::IXMLDOMDocument2> report = document;
    walker->ProcessCounters(report);
    walker->ProcessAlarms(report);
  }
  return 0;
}
