// The file access policy in whole jobs: the job's own input is read under
// its exact name only, what lies next to it is checked like any other file,
// and standard input at its end answers the end of the data to every read.
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "job_fixture.h"

using job_test::Job;

namespace {

namespace fs = std::filesystem;

// A PostScript string literal of a path (the paths here need no escapes).
std::string Lit(const std::string& path) { return "(" + path + ")"; }

// A program that reads the named file and prints what it read, or the name
// of the error it met.
std::string ReadOrError(const std::string& name) {
  return "{ " + Lit(name) + " (r) file 20 string readstring pop = } stopped " +
         "{ $error /errorname get == } if\n";
}

}  // namespace

TEST_F(ApiJobTest, JobInputIsMatchedExactly) {
  testing_support::TempDir outside{"zmujob-outside"};
  ASSERT_TRUE(outside.ok());
  const std::string secret = outside.Add("secret.txt", "SECRET");
  const fs::path folder = dir_.path();
  // Next to the document: a link whose name differs from the document's
  // only in case, leading out, and a FIFO named so.
  const std::string link = (folder / "JOB.PS").string();
  const std::string fifo = (folder / "JOB2.PS").string();
  fs::create_symlink(secret, link);
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const std::string document = (folder / "job.ps").string();
  const std::string second = (folder / "job2.ps").string();
  Write("job.ps",
        ReadOrError(link) + "{ " + Lit(link) + " status = } stopped pop\n" + ReadOrError(document));
  Write("job2.ps", ReadOrError(fifo) + "(second done) =\n");
  const Job job = RunArgs({"startup.ps", document.c_str(), second.c_str()});
  EXPECT_EQ(job.result, 0) << job.err;
  // The document reads itself; the others are refused (and the FIFO is not
  // waited on).
  EXPECT_EQ(job.out, "/invalidfileaccess\nfalse\n" + ReadOrError(link).substr(0, 20) +
                         "\n/invalidfileaccess\nsecond done\n")
      << job.err;
}

TEST_F(ApiJobTest, StandardInputAtItsEndAnswersTheEnd) {
  // Each read after the end answers it again, and the job goes on.
  const Job job = RunDocs({"(%stdin) (r) file read = (%stdin) (r) file read =\n"
                           "(%stdin) (r) file 10 string readline = =\n"
                           "(%lineedit) (r) file read = (%statementedit) (r) file cvx exec\n"
                           "(after) =\n"},
                          {}, "");
  EXPECT_EQ(job.result, 0) << job.err;
  EXPECT_EQ(job.out, "false\nfalse\nfalse\n\nfalse\nafter\n") << job.err;
}
