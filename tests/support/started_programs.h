// The programs the system would start (Explorer showing a file), recorded in
// place of starting them for as long as this object lives.
#pragma once

#include "files/filetools.h"

#include <memory>
#include <string>
#include <vector>

namespace zt
{

class StartedPrograms
{
  public:
    StartedPrograms()
    {
        app::SetProcessStarter(
            [lines = lines_](const std::wstring&, std::wstring& commandLine)
            {
                lines->push_back(commandLine);
                return true;
            });
    }
    ~StartedPrograms() { app::SetProcessStarter(nullptr); }
    StartedPrograms(const StartedPrograms&) = delete;
    StartedPrograms& operator=(const StartedPrograms&) = delete;

    // The command lines, in order.
    std::vector<std::wstring>* operator->() { return lines_.get(); }

  private:
    // Shared with the starter, which the system may keep a copy of.
    std::shared_ptr<std::vector<std::wstring>> lines_ = std::make_shared<std::vector<std::wstring>>();
};

} // namespace zt
