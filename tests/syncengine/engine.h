#pragma once

/// For the tests that reach below the exported functions.

#include "fixture.h"
#include "keldodllprivate.h"

using Keldo::Engine;

inline Keldo::Tree treeOf(const Site &site, bool *cancel = nullptr)
{
    return Keldo::Tree::ask(site.connection, false, L"", cancel)
        .value_or(Keldo::Tree{.cancel = cancel});
}

/// Without a handle when it cannot be opened.
inline Keldo::File openIn(const Site &site, std::string_view name, const Keldo::OpenMode &mode = {})
{
    return treeOf(site).open(site.at(name), mode).file;
}
