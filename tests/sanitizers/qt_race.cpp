// A data race of the kind our own code could make, run under
// ThreadSanitizer by sanitizers_tests: an int written without a lock by a
// thread and by a Qt timer's slot on the main thread. Every access to it
// has Qt Core frames around it, in one stack or in both, as every timer or
// signal handler of ours has; a suppression that matched any Qt Core frame
// would hide the report.
//   qt_race std-thread    a std::thread against the timer's slot
//   qt_race qthread       a QThread's run() against the timer's slot
#include <QCoreApplication>
#include <QThread>
#include <QTimer>

#include <cstdio>
#include <cstring>
#include <thread>

// Shared between the two threads on purpose, with nothing ordering them;
// printed at the end, so that the compiler keeps both writes.
int g_racedOn = 0;

namespace {

void WriteFromThread()
{
    g_racedOn = 1;
}

void WriteFromTimerSlot()
{
    g_racedOn = 2;
}

class Writer : public QThread {
protected:
    void run() override { WriteFromThread(); }
};

} // namespace

int main(int argc, char** argv)
{
    const char* kind = argc == 2 ? argv[1] : "";
    const bool fStdThread = strcmp(kind, "std-thread") == 0;
    if (!fStdThread && strcmp(kind, "qthread") != 0) {
        fprintf(stderr, "usage: qt_race std-thread|qthread\n");
        return 2;
    }
    QCoreApplication app(argc, argv);
    QTimer::singleShot(0, &app, [&app] {
        WriteFromTimerSlot();
        app.quit();
    });
    std::thread plain;
    Writer writer;
    if (fStdThread)
        plain = std::thread(WriteFromThread);
    else
        writer.start();
    int rc = app.exec();
    if (fStdThread)
        plain.join();
    else
        writer.wait();
    printf("%d\n", g_racedOn);
    return rc;
}
