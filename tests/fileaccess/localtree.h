#pragma once

#include "support/folder.h"
#include "support/melko.h"
#include "support/process.h"

#include <gmock/gmock.h>

/// A folder with a neighbour outside it, reached through a rooted and through the null connection.
class LocalTree : public testing::TestWithParam<bool>
{
protected:
    Opened open(std::string_view name, const How &how = {}) const
    {
        return Opened(connection, tree.widePath(name), how);
    }

    const TempFolder top;
    const Folder tree = top.subfolder("tree");
    const Folder outside = top.subfolder("tree-outside");
    const LocalConnection rooted{tree.widePath()};
    const HANDLE connection = GetParam() ? rooted.handle : nullptr;
};

#define ON_BOTH_LOCAL_CONNECTIONS(Suite)                                                           \
    INSTANTIATE_TEST_SUITE_P(, Suite, testing::Bool(),                                             \
                             [](const auto &test) { return test.param ? "Rooted" : "Null"; })
