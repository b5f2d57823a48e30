// Dump output: one line of text per delivered message, for diagnosis and for
// tests that watch a running program:
//   <delivery time, us since the clock started> <stamp, ms> <four bytes, lowest first, hex>
// Each line is flushed as it is written.
#include "../backend.h"

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>

namespace midi {

namespace {

class DumpBackend final : public Backend {
public:
    explicit DumpBackend(std::string path) : m_path(std::move(path)) {}
    ~DumpBackend() override { close(); }

    std::string name() const override { return "Dump"; }

    void open() override
    {
        m_file = std::fopen(m_path.c_str(), "w");
        if (!m_file)
            SayOnce("dump:" + m_path, "dump: cannot open " + m_path + ": " + std::strerror(errno));
    }

    void deliver(const Delivery& d) override
    {
        if (!m_file)
            return;
        std::fprintf(m_file, "%" PRIu64 " %" PRIu32 " %02x %02x %02x %02x\n", d.usDelivered, d.stamp,
                     d.message & 0xFF, (d.message >> 8) & 0xFF, (d.message >> 16) & 0xFF, d.message >> 24);
        std::fflush(m_file);
    }

    void close() override
    {
        if (m_file)
            std::fclose(m_file);
        m_file = nullptr;
    }

private:
    std::string m_path;
    FILE* m_file = nullptr;
};

} // namespace

BackendList ListDump(const std::string& argument)
{
    BackendList list;
    if (argument.empty())
        SayOnce("dump:", "dump: MIDI_OUTPUT=dump:FILE names no file");
    else
        list.push_back(std::make_unique<DumpBackend>(argument));
    return list;
}

} // namespace midi
