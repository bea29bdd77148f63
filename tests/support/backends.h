#pragma once

/// Cases that are written once and run on both backends.

#include "nas.h"
#include "process.h"

#include <gmock/gmock.h>

enum class Backend { Local, Nas };

/// An empty tree on either backend, with a connection rooted at it.
class BothBackends : public testing::TestWithParam<Backend>
{
    // First, so that they outlive the rest.
    std::optional<TempFolder> m_localFolder;
    std::optional<LocalConnection> m_localConnection;
    std::optional<NasTree> m_nasTree;

protected:
    static bool isNas() { return GetParam() == Backend::Nas; }

    Opened open(std::string_view name, const How &how = {}) const
    {
        return Opened(connection, tree.at(name), how);
    }

    const Site tree = makeTree();
    const HANDLE connection = tree.connection;

private:
    Site makeTree()
    {
        if (isNas())
            return m_nasTree.emplace().site;
        const std::wstring root = m_localFolder.emplace().widePath();
        return {*m_localFolder, root, m_localConnection.emplace(root)};
    }
};

/// For any suite whose parameter is a Backend.
#define ON_BOTH_BACKENDS(Suite)                                                                    \
    INSTANTIATE_TEST_SUITE_P(                                                                      \
        , Suite, testing::Values(Backend::Local, Backend::Nas),                                    \
        [](const auto &test) { return test.param == Backend::Nas ? "Nas" : "Local"; })
