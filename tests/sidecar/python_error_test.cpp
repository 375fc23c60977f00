/*
 * Feeds samples of Python error output to format_clean_python_error and checks the one message
 * shown to the user. Normally the last line follows the prefix, but a detail line keeps the line
 * before it, and blank output gets a fixed text.
 */
#include "sidecar/python_error.h"

#include <gtest/gtest.h>

namespace {

TEST(PythonError, CondensesStandardError) {
  // A database lock is recognised in either letter case and on any line: one row ends in "y" and
  // still gives the busy text. Output made only of location and caret lines is kept, trimmed at
  // both ends.
  struct Case {
    std::string err;
    std::string want;
  } cases[] = {
      {"Traceback (most recent call last):\n  File \"a.py\", line 3, in <module>\n    main()\n"
       "    ^^^^^^\n  File \"b.py\", line 9, in main\n    raise ValueError('坏了')\n"
       "ValueError: 坏了\n",
       "读取失败: ValueError: 坏了"},
      {"  File \"a.py\", line 3\n   ^^^^~~~~\n  ~~^^  \n", 
       "读取失败: File \"a.py\", line 3\n   ^^^^~~~~\n  ~~^^"},
      {"warning: slow\r\nRuntimeError: 模型不可用\r\n", "读取失败: RuntimeError: 模型不可用"},
      {"sqlite3.OperationalError: DATABASE IS LOCKED",
       "读取失败: 课题文献库正忙（后台任务正在写入），请稍候几秒再试"},
      {"x\nsqlite3.OperationalError: database table is locked: blocks\ny",
       "读取失败: 课题文献库正忙（后台任务正在写入），请稍候几秒再试"},
      {" \n\t \n", "读取失败: 子进程未返回错误详情"},
      {"", "读取失败: 子进程未返回错误详情"},
      {"one line only", "读取失败: one line only"},
      {"Traceback (most recent call last):", "读取失败: Traceback (most recent call last):"},
      // A worded failure keeps its detail line after its words.
      {"log line\n本地方案「m」（http://127.0.0.1:9/v1）没有在运行。\n详情：[Errno 111] Connection refused\n",
       "读取失败: 本地方案「m」（http://127.0.0.1:9/v1）没有在运行。\n详情：[Errno 111] Connection refused"},
      {"The plan is down.\nDetails: timed out", "读取失败: The plan is down.\nDetails: timed out"},
      {"详情：alone", "读取失败: 详情：alone"},
  };
  for (const auto& c : cases) EXPECT_EQ(sidecar::format_clean_python_error("读取失败", c.err), c.want) << c.err;
}

}  // namespace
