// In a file of its own, so that no call of it is inlined and a program can stand in for it.

#include "VPortlexFile.h"

#include <QNetworkInterface>

#include <algorithm>

bool CVPortlexFileBase::IsNetworkAlive()
{
    const auto interfaces = QNetworkInterface::allInterfaces();
    return std::ranges::any_of(interfaces, [](const QNetworkInterface &interface) {
        return interface.flags().testFlag(QNetworkInterface::IsUp)
               && !interface.flags().testFlag(QNetworkInterface::IsLoopBack)
               && !interface.addressEntries().isEmpty();
    });
}
