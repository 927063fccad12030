// The action registry: payload kind -> decoder.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "welm_actions/action.h"

namespace welm_actions {

// Turns payload bytes into a typed action owned by the caller, or an ActionError (usually
// Decode, with the kind the decoder was registered under as its type id).
using Decoder =
    std::function<Result<std::unique_ptr<TypedAction>>(std::span<const std::uint8_t> payload)>;

class ActionRegistry {
  public:
    // Registers `decoder` under `kind`. A decoder already registered under the same kind is
    // replaced and released.
    void insert(std::string kind, Decoder decoder);
    // The decoder registered under `kind`, or null.
    const Decoder* find(std::string_view kind) const;
    bool contains(std::string_view kind) const { return find(kind) != nullptr; }
    std::size_t size() const { return decoders_.size(); }

    // Decodes with the decoder of `kind`; UnknownType(kind) when there is none. A decoder that
    // answers success without an action is treated as a Decode error.
    Result<std::unique_ptr<TypedAction>> decode(std::string_view kind,
                                                std::span<const std::uint8_t> payload) const;

  private:
    std::map<std::string, Decoder, std::less<>> decoders_;
};

}  // namespace welm_actions
