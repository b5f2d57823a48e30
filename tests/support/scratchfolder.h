// A fresh folder of a test's own, removed with everything in it at the
// end, so that tests running at once, or a run left unfinished, never see
// each other's files.
#pragma once

#include <string>

namespace testsupport {

class ScratchFolder {
public:
    // Makes quorvel-<what>-XXXXXX in TMPDIR (else /tmp).
    explicit ScratchFolder(const std::string& what);
    // Removes it and what is in it; what cannot be removed stays.
    ~ScratchFolder();
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;

    // The folder; empty when it could not be made.
    const std::string& Path() const { return m_path; }

private:
    std::string m_path;
};

} // namespace testsupport
