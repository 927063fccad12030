// Errors of the peer-to-peer endpoint: a fixed lower-case text, the value every failing call
// gives back.
#pragma once

#include <string>
#include <utility>

#include "result/result.h"

namespace peer_endpoint {

struct Error {
    std::string message;

    bool operator==(const Error&) const = default;
};

template <class T>
using Result = welm::Expected<T, Error>;

inline welm::Unexpected<Error> fail(std::string message) {
    return welm::unexpected(Error{std::move(message)});
}

}  // namespace peer_endpoint
