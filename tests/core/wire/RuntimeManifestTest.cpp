/*
 * Checks the JSON form of the runtime manifest and of the notices inside it. One test lists the
 * required and optional keys down into the first notice; the other covers empty lists, a notice
 * without its optional fields, and list order.
 */
#include "core/wire/RuntimeManifest.hpp"
#include "base/Json.hpp"

#include "support/WireContract.hpp"

#include <gtest/gtest.h>

namespace murla {
namespace {

using test::optionalKey;
using test::requiredKey;

TEST(RuntimeManifestTest, FollowsThePresenceRules) {
    // The sample needs at least one notice, or the /notices/0 paths would point at nothing.
    test::expectWireContract<RuntimeManifestResponse>(
        R"({"schema_version":1,"min_supported_app_version":"1.2.0","latest_app_version":"1.4.1",)"
        R"("disabled_features":["cloud_voice"],"notices":[{"id":"n1","message":"Maintenance at 2am",)"
        R"("severity":"info","url":"https:\/\/status.murla.app"}],"appcast_channels":["stable","beta"]})",
        {requiredKey("/schema_version"), requiredKey("/min_supported_app_version"),
         requiredKey("/latest_app_version"), requiredKey("/disabled_features"),
         requiredKey("/notices"), requiredKey("/appcast_channels"), requiredKey("/notices/0/id"),
         requiredKey("/notices/0/message"), optionalKey("/notices/0/severity"),
         optionalKey("/notices/0/url")});
}

TEST(RuntimeManifestTest, EmptyListsRoundTripAndOrderMatters) {
    const std::string empty =
        R"({"schema_version":2,"min_supported_app_version":"1","latest_app_version":"2",)"
        R"("disabled_features":[],"notices":[],"appcast_channels":[]})";
    // All three lists are required keys, so being empty must not make the encoder leave them out.
    const auto manifest = decodeJson<RuntimeManifestResponse>(empty);
    EXPECT_EQ(encodeJson(toJson(manifest)), empty);
    EXPECT_EQ(encodeJson(toJson(RuntimeNotice{.id = "n", .message = "m"})),
              R"({"id":"n","message":"m"})");

    // Both copies hold the same two features and differ only in their order, which is enough to
    // make the manifests unequal.
    auto reordered = manifest;
    reordered.disabledFeatures = {"a", "b"};
    auto other = manifest;
    other.disabledFeatures = {"b", "a"};
    EXPECT_NE(reordered, other);
}

} // namespace
} // namespace murla
