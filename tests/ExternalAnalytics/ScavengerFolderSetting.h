// The scavenger's registry settings pointing at a folder, with the metadata
// log on, for the life of the object.
#pragma once

#include <string>

#include "Common/Registry.h"

namespace quorl_test {

class ScavengerFolderSetting {
 public:
  explicit ScavengerFolderSetting(const std::string& folder) {
    m_registry.ChangeNode("SOFTWARE\\DRX Tech\\ExternalAnalytics", nullptr, 0, KEY_ALL_ACCESS);
    m_registry.WriteValue("UDPLogMeta", DWORD(1));
    m_registry.WriteValue("UDPMetaDir", folder.c_str());
  }
  ~ScavengerFolderSetting() {
    for (const char* name : {"UDPLogMeta", "UDPMetaDir"}) m_registry.DeleteValue(name);
  }
  ScavengerFolderSetting(const ScavengerFolderSetting&) = delete;
  ScavengerFolderSetting& operator=(const ScavengerFolderSetting&) = delete;

 private:
  CRegistry m_registry;
};

}  // namespace quorl_test
