// The simulator's world file, as anyone may write it: whatever the text, the
// reader either refuses it with a WorldError naming the field or gives a
// world whose own JSON form reads back to the same world.
#include "sim/world_config.h"
#include "tests/fuzz/check.h"

#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    nlohmann::json document = nlohmann::json::parse(data, data + size, nullptr, false);
    if (document.is_discarded()) {
        return 0;
    }
    sim::WorldConfig config;
    try {
        config = sim::parse_world(document);
    } catch (const sim::WorldError &) {
        return 0;
    }
    nlohmann::json written = config.to_json();
    sim::WorldConfig again = sim::parse_world(written);
    FUZZ_CHECK(again.to_json() == written);
    return 0;
}
