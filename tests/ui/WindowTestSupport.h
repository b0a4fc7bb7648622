#pragma once

#include <gtest/gtest.h>

#include <deque>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include "app/CTervolanPlenmarkDlg.h"
#include "ui/CUserDialogs.h"

namespace plenmark::app {

// Answers the page's dialogs from a script and records what was asked and shown.
class CScriptedDialogs : public ui::CUserDialogs {
public:
    struct Request {
        std::string kind; // "open" or "save"
        QString filter;
        QString folder;
        QString proposedName;
    };
    struct Message {
        QString text;
        QString caption;
        bool operator==(const Message&) const = default;
    };

    // Taken from the front, one per file dialog. A queued nullopt is a valid script entry and
    // raises no failure, unlike an empty queue.
    std::deque<std::optional<std::string>> m_answers;
    std::vector<Request> m_requests;
    std::vector<Message> m_messages;

    std::optional<std::string> AskOpenFileName(QWidget*, const QString& filter,
                                               const QString& folder) override
    {
        m_requests.push_back({"open", filter, folder, {}});
        return Answer();
    }
    std::optional<std::string> AskSaveFileName(QWidget*, const QString& filter, const QString& folder,
                                               const QString& proposedName) override
    {
        m_requests.push_back({"save", filter, folder, proposedName});
        return Answer();
    }
    void ShowMessage(QWidget*, const QString& text, const QString& caption) override
    {
        m_messages.push_back({text, caption});
    }

private:
    std::optional<std::string> Answer()
    {
        if (m_answers.empty()) {
            // Non-fatal: the window still gets a nullopt to carry on with, and the test is marked
            // as failed.
            ADD_FAILURE() << "a dialog was shown that the test did not expect";
            return std::nullopt;
        }
        std::optional<std::string> answer = std::move(m_answers.front());
        m_answers.pop_front();
        return answer;
    }
};

inline std::ostream& operator<<(std::ostream& out, const CScriptedDialogs::Message& message)
{
    return out << '"' << message.text.toStdString() << "\" (" << message.caption.toStdString() << ')';
}

inline std::string DataFile(const char* name) { return std::string(PLENMARK_DATA_DIR) + "/" + name; }

inline std::vector<char> FileBytes(const std::string& path)
{
    // Binary mode keeps line ends as they are on disk. A file that cannot be opened gives an empty
    // vector.
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// One main window per test, shown on the offscreen platform.
class WindowTest : public ::testing::Test {
protected:
    static constexpr const char* kOpenFolder = "/samples/start";

    void SetUp() override
    {
        m_dlg = std::make_unique<CTervolanPlenmarkDlg>(m_dialogs, QString::fromLatin1(kOpenFolder));
        m_dlg->show();
        m_outputDir =
            std::filesystem::path(PLENMARK_TEST_OUTPUT_DIR) /
            (std::string(::testing::UnitTest::GetInstance()->current_test_info()->test_suite_name()) + "." +
             ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // Files left by an earlier run go first, so that what a test finds here was written by
        // itself.
        std::filesystem::remove_all(m_outputDir);
        std::filesystem::create_directories(m_outputDir);
    }
    void TearDown() override { m_dlg.reset(); }

    template <typename T> T* Control(int id) const
    {
        T* control = m_dlg->findChild<T*>(QString::number(id));
        EXPECT_NE(control, nullptr) << "control " << id;
        return control;
    }
    // A control of the window named rather than numbered ("fill", "cancel", ...).
    template <typename T> T* Named(const char* name) const
    {
        T* control = m_dlg->findChild<T*>(QString::fromLatin1(name));
        EXPECT_NE(control, nullptr) << "control " << name;
        return control;
    }
    QPushButton* Button(int id) const { return Control<QPushButton>(id); }
    QLineEdit* Edit(int id) const { return Control<QLineEdit>(id); }

    // Waits until the command that a click started (and any it chained) has finished.
    void WaitIdle() const
    {
        QElapsedTimer timer;
        timer.start();
        do {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
            if (!m_dlg->IsBusy()) {
                // Idle counts only after a further round of events, because one still queued may
                // start the next command of a chain.
                QCoreApplication::processEvents();
                if (!m_dlg->IsBusy()) {
                    return;
                }
            }
            QTest::qWait(2);
        } while (timer.elapsed() < 120000);
        ADD_FAILURE() << "the command did not finish";
    }
    void Click(int id) const
    {
        Button(id)->click();
        WaitIdle();
    }
    void Load(const std::string& path)
    {
        // Must precede the click, since the dialog asks while Click runs. Answers left over from
        // earlier steps would be used first.
        m_dialogs.m_answers.push_back(path);
        Click(57601);
    }
    void LoadAndFilter(const std::string& path)
    {
        Load(path);
        // A failed ASSERT leaves only this function: the second click is skipped, but the calling
        // test goes on.
        ASSERT_FALSE(m_dlg->GetModel().m_xyzGrid.empty()) << path;
        Click(1022);
    }

    // The ids whose controls are enabled, in the page's template order.
    std::vector<int> EnabledIds() const
    {
        std::vector<int> ids;
        for (const int id : {57601, 1009, 1022, 1026, 1029, 1030, 1027, 1031, 1032, 1028, 1033, 1034, 57604,
                             57605, 57603, 57606, 57607, 57608}) {
            if (Control<QWidget>(id)->isEnabled()) {
                ids.push_back(id);
            }
        }
        return ids;
    }

    std::string Output(const char* name) const { return (m_outputDir / name).string(); }

    // Declared before m_dlg: members are destroyed in reverse order, so the dialogs outlive the
    // window.
    CScriptedDialogs m_dialogs;
    std::unique_ptr<CTervolanPlenmarkDlg> m_dlg;
    std::filesystem::path m_outputDir;
};

inline const std::vector<int> kAllPageIds = {57601, 1009, 1022, 1026,  1029,  1030,  1027,  1031,  1032,
                                             1028,  1033, 1034, 57604, 57605, 57603, 57606, 57607, 57608};
inline const std::vector<int> kAfterLoadIds = {57601, 1009, 1022};

} // namespace plenmark::app
