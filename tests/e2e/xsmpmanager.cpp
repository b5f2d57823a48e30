// A desktop session manager for the tests: X11 session management (XSMP)
// over ICE, as a desktop's own session manager speaks it, with libSM's
// manager side. It prints the address its clients reach it by
// (SESSION_MANAGER=...), then one line per event of its clients
// ("registered", "interact-request", "interact-done cancel=1",
// "save-done success=1", "closed"), and takes its commands, one a line,
// from the FIFO named on its command line:
//   save-interact   the session ends; clients may ask the user
//   save-none       the session ends; clients must not ask
//   die             the session is over: clients end
// Every client is granted the interaction it asks for at once.
//
// Usage: e2e_session_manager COMMAND_FIFO
#include <X11/ICE/ICElib.h>
#include <X11/SM/SMlib.h>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Clients from OnNewClient until Forget, so a client is listed even before it has registered.
std::vector<SmsConn> g_clients;
std::vector<IceConn> g_connections;

void Say(const char* format, ...) __attribute__((format(printf, 1, 2)));
void Say(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    vprintf(format, args);
    va_end(args);
    putchar('\n');
    // Output to a pipe or file is buffered in blocks; without the flush a waiting reader would not
    // see the event.
    fflush(stdout);
}

// A client that names a previous id is given a new one like the others. The callback owns
// previousId, which may be null.
Status OnRegisterClient(SmsConn conn, SmPointer, char* previousId)
{
    free(previousId);
    char* id = SmsGenerateClientID(conn);
    Status ok = SmsRegisterClientReply(conn, id ? id : const_cast<char*>("e2e-client"));
    free(id);
    Say("registered");
    return ok;
}

void OnInteractRequest(SmsConn conn, SmPointer, int)
{
    Say("interact-request");
    SmsInteract(conn);
}

// A cancel goes to each client, not just the one that sent it, because Command started the save
// for them all.
void OnInteractDone(SmsConn, SmPointer, Bool cancelShutdown)
{
    Say("interact-done cancel=%d", cancelShutdown ? 1 : 0);
    if (cancelShutdown)
        for (SmsConn client : g_clients)
            SmsShutdownCancelled(client);
}

// A save that a client asks for is ignored; saves start from Command alone.
void OnSaveYourselfRequest(SmsConn, SmPointer, int, Bool, int, Bool, Bool) {}
void OnSaveYourselfPhase2Request(SmsConn conn, SmPointer)
{
    SmsSaveYourselfPhase2(conn);
}

// Each client is released as soon as it reports, without waiting for the others to finish their
// saves.
void OnSaveYourselfDone(SmsConn conn, SmPointer, Bool success)
{
    Say("save-done success=%d", success ? 1 : 0);
    SmsSaveComplete(conn);
}

// A client gone: its connection is closed and forgotten.
void Forget(IceConn ice)
{
    // A connection may end before its client was announced; then no entry matches and only the ICE
    // side is closed. SmsCleanUp comes before the close because the session object still refers to
    // the connection.
    for (size_t i = 0; i < g_clients.size(); i++)
        if (SmsGetIceConnection(g_clients[i]) == ice) {
            SmsCleanUp(g_clients[i]);
            g_clients.erase(g_clients.begin() + long(i));
            break;
        }
    for (size_t i = 0; i < g_connections.size(); i++)
        if (g_connections[i] == ice) {
            g_connections.erase(g_connections.begin() + long(i));
            break;
        }
    // With negotiation on, ICE could ask the peer before closing and leave the connection open for
    // now.
    IceSetShutdownNegotiation(ice, False);
    IceCloseConnection(ice);
    Say("closed");
}

void OnCloseConnection(SmsConn conn, SmPointer, int count, char** reasons)
{
    SmFreeReasons(count, reasons);
    Forget(SmsGetIceConnection(conn));
}

// Properties are dropped, not stored, but the callback owns them: first each property, then the
// array. OnGetProperties therefore answers with an empty list.
void OnSetProperties(SmsConn, SmPointer, int count, SmProp** props)
{
    for (int i = 0; i < count; i++)
        SmFreeProperty(props[i]);
    free(props);
}

void OnDeleteProperties(SmsConn, SmPointer, int count, char** names)
{
    for (int i = 0; i < count; i++)
        free(names[i]);
    free(names);
}

void OnGetProperties(SmsConn conn, SmPointer)
{
    SmsReturnProperties(conn, 0, nullptr);
}

// Called from IceProcessMessages when a client sets up XSMP on an accepted connection. The mask
// must name each callback filled in below; the nonzero result accepts the client.
Status OnNewClient(SmsConn conn, SmPointer, unsigned long* mask, SmsCallbacks* cb, char**)
{
    g_clients.push_back(conn);
    *mask = SmsRegisterClientProcMask | SmsInteractRequestProcMask | SmsInteractDoneProcMask |
            SmsSaveYourselfRequestProcMask | SmsSaveYourselfP2RequestProcMask | SmsSaveYourselfDoneProcMask |
            SmsCloseConnectionProcMask | SmsSetPropertiesProcMask | SmsDeletePropertiesProcMask |
            SmsGetPropertiesProcMask;
    cb->register_client.callback = OnRegisterClient;
    cb->interact_request.callback = OnInteractRequest;
    cb->interact_done.callback = OnInteractDone;
    cb->save_yourself_request.callback = OnSaveYourselfRequest;
    cb->save_yourself_phase2_request.callback = OnSaveYourselfPhase2Request;
    cb->save_yourself_done.callback = OnSaveYourselfDone;
    cb->close_connection.callback = OnCloseConnection;
    cb->set_properties.callback = OnSetProperties;
    cb->delete_properties.callback = OnDeleteProperties;
    cb->get_properties.callback = OnGetProperties;
    return 1;
}

// Only the test's own programs connect: no authentication.
Bool AcceptAnyHost(char*)
{
    return True;
}

void Command(const std::string& line)
{
    // These calls only send messages. A client leaves g_clients later, when main processes its
    // connection, so the list does not change during the loop. An unknown command does nothing.
    for (SmsConn client : g_clients) {
        if (line == "save-interact")
            SmsSaveYourself(client, SmSaveBoth, True, SmInteractStyleAny, False);
        else if (line == "save-none")
            SmsSaveYourself(client, SmSaveBoth, True, SmInteractStyleNone, False);
        else if (line == "die")
            SmsDie(client);
    }
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        fprintf(stderr, "usage: e2e_session_manager COMMAND_FIFO\n");
        return 2;
    }
    char szError[256] = "";
    if (!SmsInitialize(const_cast<char*>("quorvel-tests"), const_cast<char*>("1.0"), OnNewClient, nullptr,
                       AcceptAnyHost, sizeof szError, szError)) {
        fprintf(stderr, "e2e_session_manager: %s\n", szError);
        return 1;
    }
    int cListen = 0;
    IceListenObj* pListen = nullptr;
    if (!IceListenForConnections(&cListen, &pListen, sizeof szError, szError) || cListen == 0) {
        fprintf(stderr, "e2e_session_manager: %s\n", szError);
        return 1;
    }
    // This check covers the ICE connection itself; the one given to SmsInitialize covers the XSMP
    // set-up that follows on it.
    for (int i = 0; i < cListen; i++)
        IceSetHostBasedAuthProc(pListen[i], AcceptAnyHost);
    char* pszAddress = IceComposeNetworkIdList(cListen, pListen);
    // Printed once the listeners exist, so a client started with this address can connect at once.
    Say("SESSION_MANAGER=%s", pszAddress);
    free(pszAddress);

    // Opened for writing too, so the FIFO keeps a writer: the open does not wait for one, and no
    // end of file shows up when a test closes its side.
    int fdCommands = open(argv[1], O_RDWR | O_NONBLOCK);
    if (fdCommands < 0) {
        perror("e2e_session_manager: the command FIFO");
        return 1;
    }
    std::string pending;
    for (;;) {
        // Rebuilt on each pass because connections come and go. The order is the FIFO, the
        // listeners, then the connections: with two listeners the first connection is at index 3.
        std::vector<pollfd> fds;
        fds.push_back({fdCommands, POLLIN, 0});
        for (int i = 0; i < cListen; i++)
            fds.push_back({IceGetListenConnectionNumber(pListen[i]), POLLIN, 0});
        for (IceConn c : g_connections)
            fds.push_back({IceConnectionNumber(c), POLLIN, 0});
        if (poll(fds.data(), fds.size(), -1) < 0)
            continue;
        if (fds[0].revents & POLLIN) {
            char buf[256];
            ssize_t n = read(fdCommands, buf, sizeof buf);
            if (n > 0)
                pending.append(buf, size_t(n));
            // A read may end inside a line. From "die\nsave-" this runs "die", erases four
            // characters and keeps "save-" until its newline arrives.
            for (size_t at; (at = pending.find('\n')) != std::string::npos; pending.erase(0, at + 1))
                Command(pending.substr(0, at));
        }
        for (int i = 0; i < cListen; i++) {
            if (!(fds[1 + size_t(i)].revents & POLLIN))
                continue;
            IceAcceptStatus status;
            IceConn c = IceAcceptConnection(pListen[i], &status);
            if (!c)
                continue;
            // The connection's set-up takes a few messages before it serves.
            while (IceConnectionStatus(c) == IceConnectPending)
                if (IceProcessMessages(c, nullptr, nullptr) == IceProcessMessagesIOError)
                    break;
            // A set-up that was rejected or broke off is closed here and never enters
            // g_connections.
            if (IceConnectionStatus(c) == IceConnectAccepted)
                g_connections.push_back(c);
            else
                IceCloseConnection(c);
        }
        // Collected first, since processing messages can reach Forget, which erases from
        // g_connections.
        std::vector<IceConn> ready;
        for (size_t i = 0; i < g_connections.size(); i++)
            if (fds[1 + size_t(cListen) + i].revents & (POLLIN | POLLHUP))
                ready.push_back(g_connections[i]);
        // An orderly close reaches Forget through OnCloseConnection within this call, so only an
        // I/O error needs it here.
        for (IceConn c : ready)
            if (IceProcessMessages(c, nullptr, nullptr) == IceProcessMessagesIOError)
                Forget(c);
    }
}
