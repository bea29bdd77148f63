#include "dklogger.h"

#include <gmock/gmock.h>

#include <string_view>

/// Every line is formatted, so that a format that does not fit its arguments fails a test; the
/// lines are shown only with --log.
int main(int argc, char **argv)
{
    testing::InitGoogleMock(&argc, argv);
    if (argc < 2 || std::string_view(argv[1]) != "--log")
        qInstallMessageHandler([](QtMsgType, const QMessageLogContext &, const QString &) {});
    Dravik::Logger::getInstance()->setLevel(Dravik::Logger::Trace);
    return RUN_ALL_TESTS();
}
