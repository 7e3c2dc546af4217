#pragma once

// The folders that Windows paths are made of, as Windows names them for this user (its known
// folders): what the Windows column's patterns stand for.

#include <string>

namespace velmor::registration {

struct WindowsFolders {
  std::string localAppData;     // C:\Users\<user>\AppData\Local
  std::string programData;      // C:\ProgramData
  std::string programFiles;     // C:\Program Files
  std::string programFilesX86;  // C:\Program Files (x86)
};

}  // namespace velmor::registration
