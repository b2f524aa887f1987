/*
 * Exercises settings that belong to a thread rather than to an object: what one clsMain writes,
 * another on the same thread and the free functions read back, while a new thread starts from
 * zeros. The cases that touch the shared block run inside OnNewThread, so values left by one
 * cannot reach the next. The conversions case works on its own object's fields and needs no such
 * thread. The last case follows shared ownership through weak pointers.
 */
#include "core/common/ThreadSettings.h"
#include "entry/clsMain.h"
#include "host/HostCipher.h"
#include "host/HostEngine.h"
#include "platform/db/SqliteConnection.h"
#include "platform/runtime/ComError.h"
#include "tests/support/ErrOf.h"

#include <gtest/gtest.h>

#include <thread>

using namespace fiscora;

namespace {
using fiscora::test::ErrOf;

// Every test runs on a fresh thread so that it starts from a zeroed block.
template <class F>
void OnNewThread(F f) {
    // Joining before the return keeps the enclosing test's locals alive while f runs, and ends the
    // thread before the caller checks anything more.
    std::thread t(f);
    t.join();
}
} // namespace

TEST(ThreadSettings, TwoObjectsOnOneThreadShareTheBlock) {
    OnNewThread([] {
        clsMain a, b;
        a.SoftwareType(10);
        a.SoftwareVersion("QD 5.1");
        a.TestMode(true);
        a.CFDIBusinessEntityID(42);
        a.LogoEmpresa("C:\\logo.png");
        a.SDKMode(true);
        a.ShowMsg(true);
        EXPECT_EQ(b.SoftwareType(), 10);
        EXPECT_EQ(b.SoftwareVersion(), "QD 5.1");
        EXPECT_TRUE(b.TestMode());
        EXPECT_EQ(b.CFDIBusinessEntityID(), 42);
        EXPECT_EQ(b.LogoEmpresa(), "C:\\logo.png");
        EXPECT_TRUE(b.SDKMode());
        EXPECT_TRUE(b.ShowMsg());
        // the other code sees the same block, and an operation's overwrite is read back
        EXPECT_EQ(Settings().gSoftwareType, 10);
        Settings().gSoftwareType = 9;
        EXPECT_EQ(a.SoftwareType(), 9);
        // instance fields are not shared
        a.AllIDs = "1,2";
        EXPECT_EQ(b.AllIDs, "");
    });
}

TEST(ThreadSettings, ASecondThreadSeesZeros) {
    OnNewThread([] {
        clsMain a;
        a.SoftwareType(10);
        a.SoftwareVersion("x");
        a.TestMode(true);
        a.CFDIBusinessEntityID(7);
        Settings().gMustRefreshList = true;
        Settings().gFileCER = "c.cer";
        SetCurrentDocumentID(15);
        SetSelectedDocumentID(16);
        // The inner thread starts while the outer one is still alive with its block filled, so the
        // zeros show separate blocks and not one that was cleared.
        OnNewThread([] {
            clsMain b;
            EXPECT_EQ(b.SoftwareType(), 0);
            EXPECT_EQ(b.SoftwareVersion(), "");
            EXPECT_FALSE(b.TestMode());
            EXPECT_EQ(b.CFDIBusinessEntityID(), 0);
            EXPECT_EQ(b.LogoEmpresa(), "");
            EXPECT_FALSE(b.SDKMode());
            EXPECT_FALSE(b.ShowMsg());
            EXPECT_EQ(b.MustRefreshList(), 0);
            EXPECT_EQ(gQuindleLib(), nullptr);
            EXPECT_EQ(gConn(), nullptr);
            EXPECT_EQ(Settings().gFileCER, "");
            EXPECT_EQ(CurrentDocumentID(), 0);
            EXPECT_EQ(SelectedDocumentID(), 0);
        });
        EXPECT_EQ(a.SoftwareType(), 10);
        // The flag set to true above reads as -1 through this accessor; on the inner thread, where
        // it was not set, it reads as 0.
        EXPECT_EQ(a.MustRefreshList(), -1);
        EXPECT_EQ(CurrentDocumentID(), 15);
        EXPECT_EQ(SelectedDocumentID(), 16);
    });
}

TEST(ThreadSettings, StatusAndAnswerConversions) {
    clsMain m;
    m.CFDStatusID = -1;
    EXPECT_EQ(m.CFDIStatusID(), -1);
    struct Case { const char* text; int32_t value; long err; };
    // Halves go to the even neighbour: 2.5 gives 2 and 3.5 gives 4. Blanks around a number are
    // accepted. Text that is no number, the empty one included, raises 13, and 99999999999 raises
    // 6 because it exceeds 2147483647, the largest int32_t.
    const Case cases[] = {
        {"7", 7, 0}, {"12", 12, 0}, {"2.5", 2, 0}, {"3.5", 4, 0}, {" 8 ", 8, 0},
        {"", 0, 13}, {"Error: Tiempo agotado. No se pudo obtener un token.", 0, 13},
        {"99999999999", 0, 6},
    };
    for (const auto& c : cases) {
        m.CFDRespuestaError = c.text;
        int32_t got = 0;
        EXPECT_EQ(ErrOf([&] { got = m.CFDIRespuestaError(); }), c.err) << c.text;
        // The value is compared only when nothing was raised, since a raising call never assigns
        // got.
        if (!c.err) {
            EXPECT_EQ(got, c.value) << c.text;
        }
        EXPECT_EQ(m.CFDRespuestaError, c.text);  // the text stays readable
    }
}

TEST(ThreadSettings, ObjectReferencesAreReplacedAndReleased) {
    OnNewThread([] {
        auto cnA = SqliteConnection::Open(":memory:");
        auto cnB = SqliteConnection::Open(":memory:");
        HostOptions options;
        options.databasePath = ":memory:";
        auto engineA = HostEngine::Open(cnA, options, HostCipher(std::string(32, 'k')));
        auto engineB = HostEngine::Open(cnB, options, HostCipher(std::string(32, 'k')));
        // Weak pointers watch the lifetimes without extending them, so expired() tells whether the
        // last strong reference is gone.
        std::weak_ptr<HostEngine> weakEngineA = engineA, weakEngineB = engineB;
        std::weak_ptr<SqliteConnection> weakA = cnA, weakB = cnB;
        {
            clsMain m, other;
            m.QuindleLib(engineA);
            m.Conn(cnA);
            EXPECT_EQ(Settings().gQuindleLib, engineA);
            EXPECT_EQ(Settings().gConn, cnA);
            // Setting again replaces the reference, for every object of the thread.
            other.QuindleLib(engineB);
            other.Conn(cnB);
            EXPECT_EQ(gQuindleLib(), engineB);
            EXPECT_EQ(gConn(), cnB);
            // With the local references dropped, an engine A still alive would mean that the
            // settings had kept it after the replacement.
            engineA.reset();
            cnA.reset();
            EXPECT_TRUE(weakEngineA.expired()) << "the replaced engine is released";
            // Nothing releases the reference.
            engineB.reset();
            m.QuindleLib(nullptr);
            m.Conn(nullptr);
            EXPECT_EQ(Settings().gQuindleLib, nullptr);
            EXPECT_EQ(Settings().gConn, nullptr);
            EXPECT_TRUE(weakEngineB.expired()) << "the released engine is gone";
        }
        // The engines held the connections; with them gone the connections go too.
        cnB.reset();
        EXPECT_TRUE(weakA.expired());
        EXPECT_TRUE(weakB.expired());
    });
}
