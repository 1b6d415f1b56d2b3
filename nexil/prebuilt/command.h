// `nexil cli runtime-bundle ACTION PINFILE [ARGUMENT]`: the one versioned
// helper through which the shell's setup script fetches, activates, lists
// and restores the prebuilt parts and installs nexil itself; and the two
// read-only reports it and the doctor share.
#pragma once

#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/writer.h"
#include "nexil/prebuilt/context.h"
#include "nexil/prebuilt/error.h"
#include "nexil/prebuilt/pins.h"

namespace nexil::prebuilt {

using Getenv = std::string (*)(std::string_view);

// The options of one run from the environment: the data home, the shell's
// config.json, the wanted add-ons, the mirror, the package store and the
// switch that turns prebuilt parts off. Log stays unset.
Options optionsFromEnvironment(std::string pins, Getenv getenv);

// The arguments after the word; 0 done, 1 failed, 2 usage, 25 a pinned
// artifact that could not be downloaded or verified.
int Command(const Context& ctx, std::span<const std::string> args, base::proc::Writer& out,
            base::proc::Writer& err, Getenv getenv);

// "NAME\tSTATE\tPINNED" for every selected part that is not active at its
// verified pinned version, in selection order. Takes no lock, writes
// nothing.
std::expected<std::vector<std::string>, Error> Behind(const Options& options);

// None when every active generation that has a receipt still matches it.
std::expected<void, Error> VerifyActive(const std::string& dataHome);

}  // namespace nexil::prebuilt
