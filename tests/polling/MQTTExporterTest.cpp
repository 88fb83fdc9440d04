/*
 * Ties the exporter's client to a use count: the first Acquire obtains it, the last Leave releases
 * it, and publishing without one neither throws nor obtains one.
 */
#include <gtest/gtest.h>

#include "services/MQTTExporterUnit.h"

namespace varno {
namespace {

class TCountingClientExporter : public TMQTTExporter {
public:
    int Obtained = 0;
    int Released = 0;

protected:
    void ObtainClient() override { ++Obtained; }
    void ReleaseClient() override { ++Released; }
};

TEST(MQTTExporterTest, FirstUserObtainsAndLastReleasesTheClient) {
    TCountingClientExporter exporter;
    exporter.Acquire();
    exporter.Acquire();
    EXPECT_EQ(exporter.UseCount(), 2);
    EXPECT_EQ(exporter.Obtained, 1);
    exporter.Leave();
    EXPECT_TRUE(exporter.HoldsClient());
    EXPECT_EQ(exporter.Released, 0);
    exporter.Leave();
    EXPECT_FALSE(exporter.HoldsClient());
    EXPECT_EQ(exporter.Released, 1);
    // An unbalanced leave does not drive the count below zero.
    exporter.Leave();
    EXPECT_EQ(exporter.UseCount(), 0);
    // The count is back at zero, so this Acquire obtains a second time. Had the extra Leave
    // counted to -1, it would merely have brought the count to 0.
    exporter.Acquire();
    EXPECT_EQ(exporter.Obtained, 2);
}

TEST(MQTTExporterTest, PublishWithoutClientDoesNothing) {
    TMQTTExporter exporter;
    EXPECT_NO_THROW(exporter.Publish("VARNO/1/full", "{}", 0, true));
    EXPECT_FALSE(exporter.HoldsClient());
}

}  // namespace
}  // namespace varno
