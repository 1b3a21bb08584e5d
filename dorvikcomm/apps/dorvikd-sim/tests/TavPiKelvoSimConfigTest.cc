/*
 * Tests SimConfig, which loads a JSON configuration through Load (a file path) or FromJson (a
 * parsed value) and reports why it refuses one in a fault string. The helpers find the source tree
 * and the build tree, read the example configuration shipped with the source, and give each test a
 * scratch directory that is removed afterwards. Refusals are checked by searching the fault for a
 * fragment, so the wording around that fragment may change freely. The last test runs the built
 * daemon itself and checks that a bad file makes it exit with status 1 before it touches its state
 * directory.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "TavPiKelvoResponseMessage.hh"
#include "TavPiKelvoSimConfig.hh"

using Tav::Pi::Kelvo::ResponseMessage;
using Tav::Pi::Kelvo::SimConfig;

namespace {

std::string SourceDir()
{
    // Without TAV_SOURCE_DIR the tests must be run from the top of the source tree, since
    // ExamplePath builds on this.
    const char* dir = getenv("TAV_SOURCE_DIR");
    return dir ? dir : ".";
}

// The build tree: from the environment, or two levels above this program
// (it lives in <build>/tests).
std::string BinaryDir()
{
    const char* dir = getenv("TAV_BINARY_DIR");
    if (dir != nullptr) {
        return dir;
    }
    char self[4096];
    // readlink does not add a terminating NUL, so only the n bytes it reports are used, and one
    // byte of the buffer is kept spare.
    ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) {
        return ".";
    }
    std::string path(self, static_cast<size_t>(n));
    // For /b/tests/prog this gives "/b/tests/..", which names /b.
    return path.substr(0, path.rfind('/')) + "/..";
}

std::string ExamplePath()
{
    return SourceDir() + "/dorvikcomm/apps/dorvikd-sim/dorvikd-sim.example.json";
}

Json::Value Parse(const std::string& text)
{
    Json::Value value;
    Json::Reader reader;
    // A parse failure marks the test failed but does not stop it; the failing text is printed with
    // it.
    EXPECT_TRUE(reader.parse(text, value)) << text;
    return value;
}

Json::Value Example()
{
    // Every call reads the file again, so each test can change its own copy freely.
    std::ifstream in(ExamplePath());
    std::stringstream text;
    text << in.rdbuf();
    return Parse(text.str());
}

class TempDir
{
public:
    TempDir()
    {
        char pattern[] = "/tmp/simconfig.XXXXXX";
        // mkdtemp replaces the XXXXXX in place in the local array, and _path keeps a copy of the
        // result.
        _path = mkdtemp(pattern);
    }
    // The path is single-quoted for the shell, so spaces in it do no harm.
    ~TempDir() { std::system(("rm -rf '" + _path + "'").c_str()); }
    const std::string& Path() const { return _path; }
    std::string Write(const std::string& name, const std::string& text) const
    {
        std::string path = _path + "/" + name;
        // The stream is a temporary, so the file is flushed and closed before the path is
        // returned; the return value lets a case table create the file and name it in one
        // expression.
        std::ofstream(path) << text;
        return path;
    }

private:
    std::string _path;
};

Json::Value DoorNamed(const std::string& name)
{
    // A door copied from the example differs only by its name, because door names must not repeat.
    Json::Value door = Example()["doors"][0];
    door["name"] = name;
    return door;
}

}  // namespace

TEST(SimConfig, LoadsTheExampleWhole)
{
    SimConfig config;
    std::string fault;
    ASSERT_TRUE(config.Load(ExamplePath(), fault)) << fault;
    // Json() gives back the loaded document member for member, and the same document also passes
    // ResponseMessage's own check.
    EXPECT_EQ(Example(), config.Json());
    EXPECT_TRUE(ResponseMessage(config.Json()).IsValid());
    EXPECT_EQ(2121, config.TcpPort());
    EXPECT_EQ(2121, config.McastPort());
    EXPECT_EQ("224.0.0.42", std::string(config.McastAddr()));
    EXPECT_EQ("daemon", config.LogFacility());
    EXPECT_EQ("info", config.MinimumLogPriority());
    EXPECT_TRUE(config.LogFileLocations());
    ASSERT_EQ(2u, config.Doors().size());
    EXPECT_EQ("left", config.Doors()[0].name);
    EXPECT_TRUE(config.Doors()[0].closedIsDoorClosed);
    EXPECT_EQ("right", config.Doors()[1].name);
    EXPECT_FALSE(config.Doors()[1].closingClockwise);
    Json::Value location = config.Location();
    EXPECT_EQ(2u, location.size());
    EXPECT_DOUBLE_EQ(52.3702, location["latitude"].asDouble());
}

TEST(SimConfig, AcceptsNoDoorsAndFurtherMembers)
{
    Json::Value value = Example();
    // An empty door list is allowed, and members the form does not know about are kept in Json()
    // rather than dropped.
    value["doors"] = Json::Value(Json::arrayValue);
    value["location"]["altitude"] = 3;
    value["comment"] = "site A";
    SimConfig config;
    std::string fault;
    EXPECT_TRUE(config.FromJson(value, fault)) << fault;
    EXPECT_EQ(value, config.Json());
}

TEST(SimConfig, RefusesFilesThatAreNotConfigurations)
{
    TempDir dir;
    struct Case
    {
        const char* what;
        std::string path;
        const char* fault;
    };
    // The missing-file fault carries the system's error text after the reason.
    const std::vector<Case> cases = {
        {"missing", dir.Path() + "/none.json", "cannot be opened: No such file or directory"},
        {"directory", dir.Path(), "is not a regular file"},
        {"empty", dir.Write("empty.json", ""), "is not JSON"},
        {"not JSON", dir.Write("text.json", "location = here\n"), "is not JSON"},
        {"truncated", dir.Write("cut.json", "{\"location\": {"), "is not JSON"},
        {"array", dir.Write("array.json", "[1, 2]"), "is not a configuration response"},
        {"status response",
         dir.Write("status.json",
                   "{\"time\":\"t\",\"location\":{\"latitude\":1,\"longitude\":2},"
                   "\"garageDoorStatus\":{}}"),
         "is not a configuration response: \"logFacility\" is missing"},
    };
    for (const Case& c : cases) {
        SimConfig config;
        std::string fault;
        EXPECT_FALSE(config.Load(c.path, fault)) << c.what;
        EXPECT_NE(std::string::npos, fault.find(c.fault)) << c.what << ": " << fault;
    }
}

TEST(SimConfig, RefusesDocumentsOutsideTheConfigurationForm)
{
    // Each case changes one member of the example.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"/doors={}", "\"doors\" is not an array"},
        {"/doors=[1]", "\"doors\" [0] is not an object"},
        {"/server/tcpPort=-1", "\"server\" / \"tcpPort\" is not an unsigned integer"},
        {"/server/mcastPort=\"2121\"", "\"server\" / \"mcastPort\" is not an unsigned integer"},
        {"/server=-", "\"server\" is missing"},
        {"/location/latitude=\"52\"", "\"location\" / \"latitude\" is not a number"},
        {"/logFileLocations=1", "\"logFileLocations\" is not a boolean"},
        {"/doors/0/encoder/device=-", "\"doors\" [0] / \"encoder\" / \"device\" is missing"},
        {"/doors/1/indicator/redChannel=-2",
         "\"doors\" [1] / \"indicator\" / \"redChannel\" is not an unsigned integer"},
        {"/server/tcpPort=0", "\"tcpPort\" is not a port number"},
        {"/server/mcastPort=65536", "\"mcastPort\" is not a port number"},
        {"/server/mcastAddr=\"10.0.0.42\"", "is not an IPv4 multicast address"},
        {"/server/mcastAddr=\"224.0.0\"", "is not an IPv4 multicast address"},
        {"/logFacility=\"mail\"", "\"logFacility\" is not one of"},
        {"/minimumLogPriority=\"Info\"", "\"minimumLogPriority\" is not one of"},
        {"/doors/1/name=\"left\"", "\"doors\" [1] / \"name\" repeats the door name \"left\""},
        {"/doors/0/name=\"\"", "\"doors\" [0] / \"name\" is empty"},
    };
    for (const auto& c : cases) {
        // "/a/b=JSON" sets member b of a to JSON; "=-" removes it.
        Json::Value value = Example();
        // For "/server/tcpPort=-1", path is "server/tcpPort" and text is "-1".
        std::string path = c.first.substr(1, c.first.find('=') - 1);
        std::string text = c.first.substr(c.first.find('=') + 1);
        Json::Value* target = &value;
        std::string key;
        std::stringstream parts(path);
        std::vector<std::string> keys;
        while (std::getline(parts, key, '/')) {
            keys.push_back(key);
        }
        // Every key but the last is a step down the document: a key that starts with a digit
        // indexes an array. For "/doors/1/indicator/redChannel" the target becomes
        // value["doors"][1]["indicator"].
        for (size_t i = 0; i + 1 < keys.size(); ++i) {
            target = std::isdigit(static_cast<unsigned char>(keys[i][0]))
                         ? &(*target)[static_cast<Json::ArrayIndex>(std::stoi(keys[i]))]
                         : &(*target)[keys[i]];
        }
        // The last key is then removed or given the parsed JSON. Range faults, such as a port of
        // 0, name only the member; form faults name the whole path to it.
        if (text == "-") {
            target->removeMember(keys.back());
        } else {
            (*target)[keys.back()] = Parse(text);
        }
        SimConfig config;
        std::string fault;
        EXPECT_FALSE(config.FromJson(value, fault)) << c.first;
        EXPECT_NE(std::string::npos, fault.find(c.second)) << c.first << ": " << fault;
    }
}

TEST(SimConfig, RefusesAStatusTooLongForOneAnnouncement)
{
    Json::Value value = Example();
    value["doors"] = Json::Value(Json::arrayValue);
    // Eight doors still fit in one announcement.
    for (int i = 0; i < 8; ++i) {
        value["doors"].append(DoorNamed("door " + std::to_string(i)));
    }
    SimConfig config;
    std::string fault;
    EXPECT_TRUE(config.FromJson(value, fault)) << fault;
    for (int i = 8; i < 16; ++i) {
        value["doors"].append(DoorNamed("door " + std::to_string(i)));
    }
    // The same object is asked again after it accepted a document: sixteen doors push the status
    // over 1420 bytes.
    EXPECT_FALSE(config.FromJson(value, fault));
    EXPECT_NE(std::string::npos, fault.find("does not fit in one 1420-byte announcement"))
        << fault;
}

// The daemon itself: a bad file ends it at once with status 1 and a message
// that names the file and the fault, before the state directory is made.
TEST(SimConfig, DaemonRefusesABadFileAtStart)
{
    const std::string program = BinaryDir() + "/bin/dorvikd-sim";
    TempDir dir;
    const std::string config = dir.Write("bad.json", "{\"location\": 1}");
    const std::string state = dir.Path() + "/state";
    const std::string errors = dir.Path() + "/stderr";
    // Standard error goes to a file so that its first line can be compared; standard input comes
    // from /dev/null.
    const std::string command = "'" + program + "' -s '" + state + "' -c '" + config + "' 2>'" +
                                errors + "' </dev/null >/dev/null";
    // system returns a wait status, so the test checks that the daemon exited normally before it
    // reads the exit code.
    int status = std::system(command.c_str());
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(1, WEXITSTATUS(status));
    std::ifstream in(errors);
    std::string message;
    std::getline(in, message);
    EXPECT_EQ("dorvikd-sim: configuration file " + config +
                  " is not a configuration response: \"location\" is not an object",
              message);
    struct stat st;
    // A failing stat shows that the state directory was never created.
    EXPECT_NE(0, stat(state.c_str(), &st));
}
