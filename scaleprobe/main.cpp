// Prints the primary screen's scale factor: scaleprobe getScreenDpi

#include <QApplication>
#include <QScreen>
#include <QTextStream>

#include <cstdlib>
#include <string_view>

namespace {

constexpr double kUnscaledDpi = 96;

QTextStream &qStdOut()
{
    static QTextStream stream(stdout, QIODevice::ReadWrite);
    return stream;
}

double getScreenDpi(QApplication *application)
{
    const QScreen *screen = application ? QApplication::primaryScreen() : nullptr;
    return screen ? screen->logicalDotsPerInch() : 0;
}

double getScreenScale(QApplication *application)
{
    const double dpi = getScreenDpi(application);
    return dpi == 0 ? 1 : dpi / kUnscaledDpi;
}

/// Without a display Qt reports a fatal error and aborts; answer before it gets that far.
void answerWithoutDisplay(QtMsgType type, const QMessageLogContext &, const QString &)
{
    if (type != QtFatalMsg)
        return;
    qStdOut() << getScreenScale(nullptr) << Qt::flush;
    std::_Exit(EXIT_SUCCESS);
}

} // namespace

int main(int argc, char *argv[])
{
    if (argc < 2 || std::string_view(argv[1]) != "getScreenDpi") {
        qStdOut() << "Need argument";
        return EXIT_SUCCESS;
    }
    qInstallMessageHandler(answerWithoutDisplay);
    QApplication application(argc, argv);
    qStdOut() << getScreenScale(&application);
    return EXIT_SUCCESS;
}
