// The seam pattern: a test's table for the life of an override, the one before
// it back afterwards.
#include "Seam.h"

#include <gtest/gtest.h>

namespace {

struct Calls
{
    int (*answer)();
};

int Platform()
{
    return 1;
}
int First()
{
    return 2;
}
int Second()
{
    return 3;
}

constexpr Calls kPlatform = {&Platform};
Seam::Hook<Calls> gHook(kPlatform);

TEST(Seam, OverridesNestAndRestoreInReverseOrder)
{
    EXPECT_EQ(gHook.current().answer(), 1);
    {
        Seam::ScopedOverride<Calls> outer(gHook, Calls{&First});
        EXPECT_EQ(gHook.current().answer(), 2);
        EXPECT_EQ(outer.previous().answer, &Platform);
        {
            Calls changed = gHook.current();
            changed.answer = &Second;
            Seam::ScopedOverride<Calls> inner(gHook, changed);
            EXPECT_EQ(gHook.current().answer(), 3);
            EXPECT_EQ(inner.previous().answer, &First);
        }
        EXPECT_EQ(gHook.current().answer(), 2);
    }
    EXPECT_EQ(&gHook.current(), &kPlatform);
    EXPECT_EQ(&gHook.platform(), &kPlatform);
}

TEST(Seam, OverrideKeepsItsOwnCopyOfTheTable)
{
    auto* given = new Calls{&First};
    Seam::ScopedOverride<Calls> override(gHook, *given);
    delete given;
    EXPECT_EQ(gHook.current().answer(), 2);
}

} // namespace
