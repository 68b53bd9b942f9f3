/*
 * Helpers shared by the tests: a temporary folder that removes itself, reading and writing byte
 * files, byte-string builders, a generated pass, a German locale format, running code without root
 * rights, and resizing a record store to a count.
 */
#include "support/test_support.h"

#ifndef _WIN32
#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>

#include "pass_generator.h"

namespace velkar::test {

namespace fs = std::filesystem;

TempDir::TempDir()
{
    // Up to 100 random names are tried; create_directory returns false for one that exists, so a
    // clash moves on, and only 100 clashes throw.
    std::random_device seed;
    for (int i = 0; i < 100; ++i) {
        fs::path candidate = fs::temp_directory_path() / ("velkar-test-" + std::to_string(seed()));
        if (fs::create_directory(candidate)) {
            path_ = candidate;
            return;
        }
    }
    throw std::runtime_error("no temporary folder");
}

TempDir::~TempDir()
{
    std::error_code ec;
    // Owner rights are added first so that remove_all can delete contents a test made read-only;
    // the error_code overloads keep the destructor from throwing.
    fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(path_, ec);
}

std::string TempDir::Write(const std::string& name, const Bytes& bytes) const
{
    // The path is joined as UTF-8 text and opened through u8path, so a folder name outside ASCII
    // keeps its characters; the same UTF-8 string is returned.
    const std::u8string folder = path_.u8string();
    const std::string p = std::string(folder.begin(), folder.end()) + "/" + name;
    std::ofstream out(fs::u8path(p), std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return p;
}

std::string TempDir::Write(const std::string& name, const std::string& text) const
{
    return Write(name, Bytes(text.begin(), text.end()));
}

Bytes ReadAll(const std::string& path)
{
    // A file that cannot be opened yields no bytes.
    std::ifstream in(fs::u8path(path), std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string ReadText(const std::string& path)
{
    const Bytes b = ReadAll(path);
    return std::string(b.begin(), b.end());
}

Bytes Concat(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const Bytes& p : parts) {
        out.insert(out.end(), p.begin(), p.end());
    }
    return out;
}

Bytes Raw(std::initializer_list<int> bytes)
{
    Bytes out;
    for (int b : bytes) {
        out.push_back(static_cast<std::uint8_t>(b));
    }
    return out;
}

Bytes Pass(int beacons, std::int64_t start)
{
    kiss::PassOptions p;
    p.Beacons = beacons;
    p.StartUnix = start;
    return kiss::GeneratePass(p);
}

LocaleFormat German()
{
    return {",", "%d.%m.%Y", "%H:%M:%S", "de_DE.UTF-8"};
}

#ifndef _WIN32
namespace {

// Runs body in a forked child and carries the string it returns back through a pipe.
std::string AsNobody(const std::function<std::string()>& body)
{
    int pipeEnds[2];
    if (pipe(pipeEnds) != 0) {
        return "no pipe";
    }
    const pid_t child = fork();
    if (child < 0) {
        close(pipeEnds[0]);
        close(pipeEnds[1]);
        return "no child";
    }
    if (child == 0) {
        close(pipeEnds[0]);
        std::string answer = "could not become nobody";
        // Groups first, then group id, then user id: once setuid has dropped root, the other two
        // calls would be refused.
        if (setgroups(0, nullptr) == 0 && setgid(65534) == 0 && setuid(65534) == 0) {
            answer = body();
        }
        const ssize_t written = write(pipeEnds[1], answer.data(), answer.size());
        // _exit skips the atexit handlers and static destructors the child inherited; status 1
        // marks a short write.
        _exit(written == static_cast<ssize_t>(answer.size()) ? 0 : 1);
    }
    // With the parent's write end closed, read sees end of file once the child exits.
    close(pipeEnds[1]);
    std::string answer;
    char buffer[256];
    for (ssize_t got; (got = read(pipeEnds[0], buffer, sizeof buffer)) > 0;) {
        answer.append(buffer, static_cast<std::size_t>(got));
    }
    close(pipeEnds[0]);
    int status = 0;
    waitpid(child, &status, 0);
    // A failed drop of rights shows in the answer text; a crash or a short write shows as this
    // suffix.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        answer += " (child ended abnormally)";
    }
    return answer;
}

}  // namespace

std::string WithoutRootRights(const std::function<std::string()>& body)
{
    // Only a root effective user forks; any other user runs body in this process.
    return geteuid() == 0 ? AsNobody(body) : body();
}
#else
std::string WithoutRootRights(const std::function<std::string()>& body)
{
    return body();
}
#endif

void FillStore(RecordStore& store, std::int64_t count)
{
    // Example: a count of −5 becomes 0, emptying the records but keeping the sources.
    const std::int64_t wanted = std::clamp<std::int64_t>(count, 0, MaxRecords);
    // To shrink, the first wanted records and the sources are copied, the store is cleared, and
    // both are put back in order.
    if (wanted < store.RecordCount()) {
        const auto records = store.Records();
        std::vector<TlmRecord> kept(records.begin(), records.begin() + wanted);
        std::vector<std::string> sources = store.Sources();
        store.Clear();
        for (const std::string& source : sources) {
            store.AddSource(source);
        }
        for (const TlmRecord& record : kept) {
            store.Append(record);
        }
    }
    // To grow, the store is padded with default records.
    while (store.RecordCount() < wanted) {
        store.Append(TlmRecord{});
    }
}

}  // namespace velkar::test
