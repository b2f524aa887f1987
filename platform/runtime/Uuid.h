#pragma once
// New GUIDs as text in the usual 36-character hyphenated form
// ("6f9619ff-8b86-d011-b42d-00c04fc964ff"). The real generator makes random
// (version 4) GUIDs; tests install a ScriptedUuidGenerator.
#include <deque>
#include <memory>
#include <string>
#include <string_view>

namespace fiscora {

// True when `text` is a UUID as the authority writes one: 36 characters,
// hexadecimal digits (either case) in groups of 8-4-4-4-12 joined by "-".
bool IsUuidText(std::string_view text);

class IUuidGenerator {
public:
    virtual ~IUuidGenerator() = default;
    virtual std::string NewGuid() = 0;
};

class RandomUuidGenerator : public IUuidGenerator {
public:
    std::string NewGuid() override;
};

// Answers the queued texts in order; raises an error when the queue is empty.
class ScriptedUuidGenerator : public IUuidGenerator {
public:
    std::string NewGuid() override;
    std::deque<std::string> answers;
};

// The generator the component uses (process-wide; random until set).
std::shared_ptr<IUuidGenerator> CurrentUuidGenerator();
void SetUuidGenerator(std::shared_ptr<IUuidGenerator> generator);

} // namespace fiscora
