// Standard input of the headless application: bytes cut into request lines and each line read as
// a request. The first byte sets how many bytes each read brings; the lines must not depend on
// it, none may pass the line limit, and a request's numbers stay within their limits.
#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string_view>
#include <vector>

#include "welm_ui/headless_request.h"

using namespace welm_ui::launch;

namespace {

void require(bool condition) {
    if (!condition) __builtin_trap();
}

std::vector<RequestLines::Line> lines_of(std::string_view input, std::size_t read_size) {
    RequestLines lines;
    std::vector<RequestLines::Line> out;
    for (std::size_t at = 0; at < input.size(); at += read_size) {
        lines.append(input.substr(at, read_size));
        while (auto line = lines.next()) out.push_back(std::move(*line));
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::string_view input(reinterpret_cast<const char*>(data) + 1, size - 1);
    const std::vector<RequestLines::Line> whole = lines_of(input, input.size() + 1);
    require(lines_of(input, std::size_t{data[0]} % 64 + 1) == whole);

    for (const RequestLines::Line& line : whole) {
        require(line.text.size() <= kMaxRequestLineBytes && (!line.too_long || line.text.empty()));
        if (line.too_long) continue;
        const auto request = parse_headless_request(line.text);
        if (!request) {
            require(!request.error().empty());
            continue;
        }
        require(request->frames >= 0 && request->frames <= kMaxFramesPerRequest);
        if (request->kind == HeadlessRequest::Kind::Action ||
            request->kind == HeadlessRequest::Kind::Operation) {
            require(!nlohmann::json::parse(request->payload, nullptr, false).is_discarded());
        }
    }
    return 0;
}
