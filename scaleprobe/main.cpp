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

/// The program's arguments, as far as the application object has taken its own out of them.
struct Arguments
{
    int *count = nullptr;
    char **values = nullptr;

    bool asksForTheScale() const
    {
        return *count >= 2 && std::string_view(values[1]) == "getScreenDpi";
    }
};

Arguments s_arguments;
QtMessageHandler s_qtHandler = nullptr;

void answer(QApplication *application)
{
    if (s_arguments.asksForTheScale())
        qStdOut() << getScreenScale(application);
    else
        qStdOut() << "Need argument";
}

/// Without a display, Qt reports a fatal error while the application object starts its platform,
/// and aborts. The program answers as without a screen instead. Qt has taken out the options of
/// its platform by then, though not yet those that it reads later (such as -reverse or -style).
void answerWithoutDisplay(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (type != QtFatalMsg) {
        s_qtHandler(type, context, message);
        return;
    }
    answer(nullptr);
    qStdOut().flush();
    std::_Exit(EXIT_SUCCESS);
}

} // namespace

int main(int argc, char *argv[])
{
    s_arguments = {&argc, argv};
    s_qtHandler = qInstallMessageHandler(answerWithoutDisplay);
    QApplication application(argc, argv);
    qInstallMessageHandler(s_qtHandler);

    answer(&application);
    return EXIT_SUCCESS;
}
