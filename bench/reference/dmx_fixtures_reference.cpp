// Reference for the DMX fixtures round trips (W7): a minimal process that
// answers each stdin line holding a tools/call of get_dmx_fixtures or
// set_dmx_fixtures as the server must, with RapidJSON instead of Qt:
//   - set: parse the request, normalise every fixture (defaults, clamps,
//     channels, movement, subfixtures, pixel layout), write the file indented
//     to a temporary file, flush it to disk and rename it over the old one,
//     then answer with the normalised fixtures;
//   - get: read and parse the file, normalise every fixture, answer with them.
// An answer is the tool result written compactly as the text of one content
// item of a JSON-RPC response line. Keys are kept in the order they come
// (Qt sorts them), so this does a little less than the server must.
//
//   dmx_fixtures_reference FIXTURES_FILE
#include <rapidjson/document.h>
#include <rapidjson/prettywriter.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <iostream>
#include <random>
#include <string>
#include <unistd.h>

using namespace rapidjson;
using Alloc = Document::AllocatorType;

namespace {

// Converts loosely typed JSON: 3.7 gives 3, "200" gives 200, true gives 1. Text without a leading
// number, null, arrays and objects give 0.
int integer(const Value &v)
{
    if (v.IsInt())
        return v.GetInt();
    if (v.IsNumber())
        return static_cast<int>(v.GetDouble());
    if (v.IsString())
        return std::atoi(v.GetString());
    if (v.IsBool())
        return v.GetBool() ? 1 : 0;
    return 0;
}

// The fallback stands in for a missing key only. A key that is present with null yields 0, so a
// null channelCount ends up as 1 after clamping, not as the default 3.
int integerOr(const Value &object, const char *key, int fallback)
{
    const auto it = object.FindMember(key);
    return it == object.MemberEnd() ? fallback : integer(it->value);
}

// Numbers and booleans count as text, so an id of 7 becomes "7" and is not taken for missing.
// Null, arrays and objects give an empty string.
std::string text(const Value &v)
{
    if (v.IsString())
        return std::string(v.GetString(), v.GetStringLength());
    if (v.IsInt64())
        return std::to_string(v.GetInt64());
    if (v.IsNumber())
        return std::to_string(v.GetDouble());
    if (v.IsBool())
        return v.GetBool() ? "true" : "false";
    return {};
}

// Text of nothing but whitespace gives an empty string, which the callers treat as not given. For
// " x " begin and end are both 1, so the length is 1 - 1 + 1 = 1.
std::string trimmed(const std::string &s)
{
    const auto begin = s.find_first_not_of(" \t\r\n");
    if (begin == std::string::npos)
        return {};
    return s.substr(begin, s.find_last_not_of(" \t\r\n") - begin + 1);
}

// Replaces a value in its place or appends a new member. RapidJSON moves on assignment, so value
// is taken over, not copied. Appending may relocate the members, which makes iterators and
// references into this object stale; look them up again afterwards.
void set(Value &object, const char *key, Value value, Alloc &alloc)
{
    const auto it = object.FindMember(key);
    if (it != object.MemberEnd())
        it->value = value;
    else
        object.AddMember(Value(key, alloc), value, alloc);
}

void setInt(Value &object, const char *key, int value, Alloc &alloc)
{
    set(object, key, Value(value), alloc);
}

// Fills in a missing key and leaves a present one as it is, whatever its type: unlike setInt after
// integerOr, it converts nothing.
template <typename T> void defaultTo(Value &object, const char *key, T value, Alloc &alloc)
{
    if (!object.HasMember(key))
        object.AddMember(Value(key, alloc), Value(value), alloc);
}

// Copies the text into the allocator, which matters for callers that pass the buffer of a local
// string, as the subfixture label does.
void defaultText(Value &object, const char *key, const char *value, Alloc &alloc)
{
    if (!object.HasMember(key))
        object.AddMember(Value(key, alloc), Value(value, alloc), alloc);
}

int clamp(int v, int lo, int hi)
{
    return v < lo ? lo : v > hi ? hi : v;
}

// Makes an id in the form of a random version 4 UUID, with the fixed digits 4 and a. The generator
// is seeded once per process. The 36 characters and the terminator fit in 40 bytes, and b >> 16
// leaves 48 bits, just the twelve hex digits of the last group.
std::string newId()
{
    static std::mt19937_64 random{std::random_device{}()};
    char id[40];
    const auto a = random(), b = random();
    std::snprintf(id, sizeof id, "%08x-%04x-4%03x-a%03x-%012llx", unsigned(a), unsigned(a >> 32) & 0xffff,
                  unsigned(a >> 48) & 0xfff, unsigned(b) & 0xfff, (unsigned long long)(b >> 16));
    return id;
}

// Returns the member as an object, creating it or replacing a value of another type with an empty
// one. The reference points into the parent's members, so it holds only until a member is added to
// the parent.
Value &objectMember(Value &object, const char *key, Alloc &alloc)
{
    auto it = object.FindMember(key);
    if (it == object.MemberEnd()) {
        object.AddMember(Value(key, alloc), Value(kObjectType), alloc);
        // Adding may have moved the members, so the old iterator can't be used.
        it = object.FindMember(key);
    } else if (!it->value.IsObject()) {
        it->value.SetObject();
    }
    return it->value;
}

// Brings a fixture into its full form in place. New values are allocated from alloc, which must
// belong to the document that holds the fixture. Lookups are placed after the steps that may add
// members to the same object, since those invalidate iterators.
void normalise(Value &fixture, Alloc &alloc)
{
    if (!fixture.IsObject())
        fixture.SetObject();
    // A missing, empty or blank id is replaced with a new one; an id that has text is kept as it
    // came, surrounding spaces included.
    const auto id = fixture.FindMember("id");
    if (id == fixture.MemberEnd() || trimmed(text(id->value)).empty())
        set(fixture, "id", Value(newId().c_str(), alloc), alloc);
    defaultText(fixture, "name", "Dispositivo DMX", alloc);
    defaultText(fixture, "manufacturer", "", alloc);
    defaultText(fixture, "model", "", alloc);
    defaultText(fixture, "deviceType", "Generic", alloc);
    // Negative universes become 0; there is no upper limit here.
    setInt(fixture, "universe", std::max(0, integerOr(fixture, "universe", 0)), alloc);
    setInt(fixture, "startChannel", clamp(integerOr(fixture, "startChannel", 1), 1, 512), alloc);
    // Settled before the channels, whose number is compared with it: 600 becomes 512 and 0 becomes
    // 1.
    const int count = clamp(integerOr(fixture, "channelCount", 3), 1, 512);
    setInt(fixture, "channelCount", count, alloc);
    objectMember(fixture, "capabilities", alloc);
    // Zones outside -1 to 8 turn into -1 instead of the nearest bound, so 9 gives -1 and not 8.
    const int zone = integerOr(fixture, "screenZone", -1);
    setInt(fixture, "screenZone", zone < -1 || zone > 8 ? -1 : zone, alloc);

    // A channel list is kept only if its length equals the count. With a channelCount of 3 and two
    // channels given, both are dropped and three generic ones are made.
    auto channels = fixture.FindMember("channels");
    if (channels == fixture.MemberEnd() || !channels->value.IsArray() ||
        int(channels->value.Size()) != count) {
        Value generated(kArrayType);
        for (int i = 0; i < count; ++i) {
            Value channel(kObjectType);
            // Keys and texts given as literals are stored as pointers without a copy, which works
            // because literals last as long as the process.
            channel.AddMember("index", i, alloc);
            channel.AddMember("role", "Generic", alloc);
            channel.AddMember("label", "", alloc);
            channel.AddMember("minValue", 0, alloc);
            channel.AddMember("maxValue", 255, alloc);
            channel.AddMember("stepSize", 1, alloc);
            generated.PushBack(channel, alloc);
        }
        set(fixture, "channels", std::move(generated), alloc);
    } else {
        // The position advances for each channel, even one that has its own index, so a channel
        // without one gets its place in the array.
        int position = 0;
        for (Value &channel : channels->value.GetArray()) {
            if (!channel.IsObject())
                channel.SetObject();
            defaultTo(channel, "index", position++, alloc);
            const auto role = channel.FindMember("role");
            if (role == channel.MemberEnd() || trimmed(text(role->value)).empty())
                set(channel, "role", Value("Generic"), alloc);
            defaultText(channel, "label", "", alloc);
            // The limits are always rewritten as integers, so a maxValue of "200" becomes 200.
            setInt(channel, "minValue", integerOr(channel, "minValue", 0), alloc);
            setInt(channel, "maxValue", integerOr(channel, "maxValue", 255), alloc);
            setInt(channel, "stepSize", integerOr(channel, "stepSize", 1), alloc);
        }
    }

    // The reference stays valid through the lines below because they add members to movement, not
    // to the fixture. Values already given are neither converted nor clamped.
    Value &movement = objectMember(fixture, "movement", alloc);
    defaultTo(movement, "enabled", false, alloc);
    defaultText(movement, "patternId", "", alloc);
    defaultTo(movement, "speed", 1.0, alloc);
    defaultTo(movement, "panMin", 0, alloc);
    defaultTo(movement, "panMax", 255, alloc);
    defaultTo(movement, "tiltMin", 0, alloc);
    defaultTo(movement, "tiltMax", 255, alloc);
    defaultTo(movement, "smoothingMs", 0, alloc);
    defaultTo(movement, "phaseOffset", 0.0, alloc);
    defaultTo(movement, "panAmount", 1.0, alloc);
    defaultTo(movement, "tiltAmount", 1.0, alloc);
    defaultTo(movement, "zMin", 0, alloc);
    defaultTo(movement, "zMax", 255, alloc);
    defaultTo(movement, "zAmount", 1.0, alloc);
    defaultTo(movement, "panTiltSpeed", 255, alloc);
    defaultTo(movement, "panTiltSpeedInverted", true, alloc);

    // Subfixtures are optional: when they are missing or not an array, nothing is added or
    // changed.
    const auto subfixtures = fixture.FindMember("subfixtures");
    if (subfixtures != fixture.MemberEnd() && subfixtures->value.IsArray()) {
        int p = 0;
        for (Value &sub : subfixtures->value.GetArray()) {
            if (!sub.IsObject())
                sub.SetObject();
            const auto given = sub.FindMember("id");
            // The id is stored trimmed here, unlike the fixture's own. A blank one becomes
            // "pixel-" and the position, "pixel-0" for the first.
            std::string subId = given == sub.MemberEnd() ? std::string() : trimmed(text(given->value));
            if (subId.empty())
                subId = "pixel-" + std::to_string(p);
            set(sub, "id", Value(subId.c_str(), alloc), alloc);
            // Needs the id settled above, since a missing label takes the same text.
            defaultText(sub, "label", subId.c_str(), alloc);
            setInt(sub, "pixelIndex", std::max(0, integerOr(sub, "pixelIndex", p)), alloc);
            setInt(sub, "startChannel", clamp(integerOr(sub, "startChannel", 1), 1, 512), alloc);
            setInt(sub, "channelCount", clamp(integerOr(sub, "channelCount", 3), 1, 512), alloc);
            // The list is built anew, trimmed and without blank entries: " Red" and "Green "
            // become "Red" and "Green". Missing roles give an empty array.
            Value roles(kArrayType);
            const auto given_roles = sub.FindMember("roles");
            if (given_roles != sub.MemberEnd() && given_roles->value.IsArray()) {
                for (const Value &role : given_roles->value.GetArray()) {
                    const std::string t = trimmed(text(role));
                    if (!t.empty())
                        roles.PushBack(Value(t.c_str(), alloc), alloc);
                }
            }
            set(sub, "roles", std::move(roles), alloc);
            ++p;
        }
    }

    // An empty layout object is left alone, so it does not gain dimensions or a mapping.
    const auto layout = fixture.FindMember("pixelLayout");
    if (layout != fixture.MemberEnd() && layout->value.IsObject() && layout->value.MemberCount() > 0) {
        Value &l = layout->value;
        const auto dims = l.FindMember("dimensions");
        Value dimensions(kArrayType);
        // Always yields three entries, the first at least 0 and the others at least 1: [12, 1]
        // becomes [12, 1, 1], and missing dimensions become [0, 1, 1].
        for (int i = 0; i < 3; ++i) {
            const bool given = dims != l.MemberEnd() && dims->value.IsArray() && int(dims->value.Size()) > i;
            const int v = given ? integer(dims->value[i]) : (i == 0 ? 0 : 1);
            dimensions.PushBack(std::max(i == 0 ? 0 : 1, v), alloc);
        }
        set(l, "dimensions", std::move(dimensions), alloc);
        Value mapping(kArrayType);
        const auto given = l.FindMember("mapping");
        if (given != l.MemberEnd() && given->value.IsArray()) {
            for (Value &entry : given->value.GetArray()) {
                if (!entry.IsObject())
                    continue;
                // The fallback of -1 lets one test drop both entries without a pixelIndex and
                // those with a negative one.
                const int pixel = integerOr(entry, "pixelIndex", -1);
                if (pixel < 0)
                    continue;
                // A deep copy, so the changes below leave the old mapping intact while it is being
                // walked; the new list then replaces it.
                Value kept(entry, alloc);
                setInt(kept, "pixelIndex", pixel, alloc);
                const auto coord = kept.FindMember("coord");
                Value coords(kArrayType);
                // Coordinates are padded with zeros to three, [5, 0] becoming [5, 0, 0], and are
                // not clamped.
                for (int i = 0; i < 3; ++i) {
                    const bool has =
                        coord != kept.MemberEnd() && coord->value.IsArray() && int(coord->value.Size()) > i;
                    coords.PushBack(has ? integer(coord->value[i]) : 0, alloc);
                }
                set(kept, "coord", std::move(coords), alloc);
                mapping.PushBack(kept, alloc);
            }
        }
        set(l, "mapping", std::move(mapping), alloc);
        // Optional, and no default is added. " x " is stored as "x", while a blank order stays as
        // it was.
        const auto order = l.FindMember("defaultOrder");
        if (order != l.MemberEnd()) {
            const std::string t = trimmed(text(order->value));
            if (!t.empty())
                set(l, "defaultOrder", Value(t.c_str(), alloc), alloc);
        }
    }
}

// Takes the size from the end position, then reads everything in one call. An empty file counts as
// read; it is the parse in main that then fails.
bool readFile(const char *path, std::string &bytes)
{
    FILE *f = std::fopen(path, "rb");
    if (!f)
        return false;
    std::fseek(f, 0, SEEK_END);
    bytes.resize(std::ftell(f));
    std::fseek(f, 0, SEEK_SET);
    const bool ok = std::fread(&bytes[0], 1, bytes.size(), f) == bytes.size();
    std::fclose(f);
    return ok;
}

bool writeIndented(const std::string &path, const Value &fixtures)
{
    Document file(kObjectType);
    // AddMember takes its value over, so a copy goes into the file document and the caller's
    // fixtures remain for the answer.
    Value copy(fixtures, file.GetAllocator());
    file.AddMember("fixtures", copy, file.GetAllocator());
    StringBuffer buffer;
    PrettyWriter<StringBuffer> writer(buffer);
    file.Accept(writer);
    // Kept beside the target because rename can't cross file systems.
    const std::string temporary = path + ".tmp";
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0)
        return false;
    const char *data = buffer.GetString();
    size_t left = buffer.GetSize();
    // write may accept fewer bytes than asked, so the loop goes on from where it stopped.
    while (left > 0) {
        const ssize_t written = ::write(fd, data, left);
        if (written <= 0)
            return false;
        data += written;
        left -= size_t(written);
    }
    ::fsync(fd);
    ::close(fd);
    // rename swaps the file in one step, so a reader opening the path finds the old file or the
    // new one, never a half-written one.
    return std::rename(temporary.c_str(), path.c_str()) == 0;
}

// Serialises twice: first the result as JSON of its own, then the response line, in which that
// JSON is a string with its quotes escaped. The members written here are in alphabetical order, as
// Qt would put them.
void answer(const Value &id, const Value &fixtures)
{
    StringBuffer result;
    Writer<StringBuffer> resultWriter(result);
    resultWriter.StartObject();
    resultWriter.Key("fixtures");
    fixtures.Accept(resultWriter);
    resultWriter.Key("success");
    resultWriter.Bool(true);
    resultWriter.EndObject();

    StringBuffer line;
    Writer<StringBuffer> writer(line);
    writer.StartObject();
    writer.Key("id");
    id.Accept(writer);
    writer.Key("jsonrpc");
    writer.String("2.0");
    writer.Key("result");
    writer.StartObject();
    writer.Key("content");
    writer.StartArray();
    writer.StartObject();
    writer.Key("text");
    writer.String(result.GetString(), SizeType(result.GetSize()));
    writer.Key("type");
    writer.String("text");
    writer.EndObject();
    writer.EndArray();
    writer.EndObject();
    writer.EndObject();
    std::fwrite(line.GetString(), 1, line.GetSize(), stdout);
    std::fputc('\n', stdout);
    // Output to a pipe is buffered, so without the flush a client waiting for its answer might not
    // get it.
    std::fflush(stdout);
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s FIXTURES_FILE\n", argv[0]);
        return 2;
    }
    const std::string path = argv[1];
    std::string line;
    while (std::getline(std::cin, line)) {
        Document request;
        request.Parse(line.c_str(), line.size());
        // A line that is not a JSON object ends the process instead of producing an error
        // response.
        if (request.HasParseError() || !request.IsObject())
            return 1;
        Value &params = request["params"];
        const std::string tool = params["name"].GetString();
        // Declared outside the branch and before fixtures, because fixtures read from the file
        // live in this document's allocator and are still needed by answer.
        Document held;
        Value fixtures(kArrayType);
        // Any other tool name is handled as a get.
        if (tool == "set_dmx_fixtures") {
            // Normalised where they were parsed, and moved into the list.
            Alloc &alloc = request.GetAllocator();
            for (Value &fixture : params["arguments"]["fixtures"].GetArray()) {
                if (!fixture.IsObject())
                    continue;
                normalise(fixture, alloc);
                // PushBack moves the fixture and leaves null in the source array, so the parsed
                // list must not be read again afterwards.
                fixtures.PushBack(fixture, alloc);
            }
            if (!writeIndented(path, fixtures))
                return 1;
        } else {
            std::string bytes;
            if (!readFile(path.c_str(), bytes))
                return 1;
            held.Parse(bytes.c_str(), bytes.size());
            if (held.HasParseError())
                return 1;
            Alloc &alloc = held.GetAllocator();
            // Accepts both an object with a fixtures member, as writeIndented produces, and a bare
            // array.
            Value &stored = held.IsObject() ? held["fixtures"] : static_cast<Value &>(held);
            for (Value &fixture : stored.GetArray()) {
                if (!fixture.IsObject())
                    continue;
                normalise(fixture, alloc);
                // A get normalises for the answer alone; the file is not written back.
                fixtures.PushBack(fixture, alloc);
            }
        }
        answer(request["id"], fixtures);
    }
    return 0;
}
