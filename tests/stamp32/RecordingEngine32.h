#pragma once
// The reference host with every web request it is asked for recorded: a GET
// may go to another address (`rewrite`), a POST may be answered here
// (`postAnswer`).
#include "tests/gate/ForwardingEngine.h"

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace fiscora::test {

class RecordingEngine32 : public ForwardingEngine {
public:
    using ForwardingEngine::ForwardingEngine;
    std::string GetWSResponse(const std::string& url) override {
        urls.push_back(url);
        return ForwardingEngine::GetWSResponse(rewrite ? rewrite(url) : url);
    }
    std::string GetWSResponse(const std::string& url, std::string& body, const std::string& contentType,
                              const std::string& soapAction) override {
        urls.push_back(url);
        bodies.push_back(body);
        return postAnswer ? *postAnswer : ForwardingEngine::GetWSResponse(url, body, contentType, soapAction);
    }
    std::vector<std::string> urls, bodies;
    std::function<std::string(const std::string&)> rewrite;
    std::optional<std::string> postAnswer;
};

} // namespace fiscora::test
