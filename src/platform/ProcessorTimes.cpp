#include "platform/ProcessorTimes.h"

#include <cctype>
#include <fstream>
#include <sstream>

namespace ProcessorTimes
{
std::optional<std::vector<Sample>> read (const std::string& path)
{
    std::ifstream in (path);
    if (! in)
        return std::nullopt;

    std::vector<Sample> samples;
    std::string line;
    while (std::getline (in, line))
    {
        // "cpu0 ...", "cpu1 ..." but not the machine-wide "cpu ..." line.
        if (line.size() < 4 || line.compare (0, 3, "cpu") != 0 || ! std::isdigit ((unsigned char) line[3]))
            continue;

        std::istringstream fields (line);
        std::string name;
        fields >> name;
        // user nice system idle iowait irq softirq steal (guest time is already in user)
        std::uint64_t v[8] = {};
        for (auto& value : v)
            if (! (fields >> value))
                break;

        Sample s;
        s.user = (std::uint32_t) (v[0] + v[1]);
        s.kernelBusy = (std::uint32_t) (v[2] + v[5] + v[6] + v[7]);
        s.idle = (std::uint32_t) (v[3] + v[4]);
        samples.push_back (s);
    }
    if (in.bad() || samples.empty())
        return std::nullopt;
    return samples;
}
}
