// The labour rates: a job's labour resource that was not taken from the
// library carries the job's own labour rate.
#include <cmath>
#include <string>

#include "engine/access/qdb_errors.h"
#include "engine/access/qdb_text.h"
#include "repair_tool/source/units/check_run.h"
#include "repair_tool/source/units/check_texts.h"
#include "repair_tool/source/units/repair_log.h"

namespace quan {
namespace {

// Rates within this absolute difference are equal.
constexpr double kRateTolerance = 1e-7;

}  // namespace

// Compares the rate of each Labour record with LibResID 0 to the LabourRate of its job, and in
// repair mode copies the job's rate into the record. Records with another LibResID keep their rate
// unjudged.
void TCheckRun::CheckLabourRates(bool& errors) {
  LogicalCheck(
      "Checking Labour Resource Records", errors,
      [&] {
        OpenWorkTable("Labour");
        FView.StartStep(static_cast<int>(tbl2.RecordCount()));
        // The last job's rate: the resources of one job lie together.
        int32_t cachedJob = 0;
        double cachedRate = 0;
        // Needed because cachedJob starts at 0: without the flag, a first record with JobID 0
        // would get rate 0 and no lookup.
        bool cached = false;
        const auto jobRate = [&](int32_t jobID) {
          if (cached && jobID == cachedJob) return cachedRate;
          if (!tblJobs.Active()) tblJobs.Open();
          const qdb::TQdbVariant rate = tblJobs.Lookup("JobID", jobID, "LabourRate");
          // The lookup is null for a missing job as well as for a job without a rate. Neither
          // gives a value to compare with, so the check is broken off, and the cache is not
          // touched.
          if (rate.IsNull()) throw qdb::Exception("Failed to get labour rate for Job ID " + std::to_string(jobID));
          cached = true;
          cachedJob = jobID;
          cachedRate = rate.AsFloat();
          return cachedRate;
        };
        qdb::TQdbField& libRes = tbl2.FieldByName("LibResID");
        qdb::TQdbField& job = tbl2.FieldByName("JobID");
        qdb::TQdbField& rate = tbl2.FieldByName("Rate");
        for (tbl2.First(); !tbl2.Eof(); tbl2.Next()) {
          if (FStopChecking) return;
          if (libRes.AsInteger() == 0) {
            const int32_t jobID = job.AsInteger();
            const double expected = jobRate(jobID);
            // With a job rate of 25, a stored 25.00000005 passes (difference 5e-8), while 25.01 is
            // reported.
            if (std::fabs(rate.AsFloat() - expected) > kRateTolerance) {
              Log(lkError, "Record <" + qdb::AnsiToUtf8(AbbreviateText(tbl2.FieldByName("Description").AsString(), 40)) +
                               "> in job <" + GetJobDescription(jobID) + "> has an incorrect rate");
              if (FRepairing) {
                tbl2.Edit();
                rate.SetAsFloat(expected);
                tbl2.Post();
                Log(lkRepair, "Rate reset to job rate");
              } else {
                errors = true;
              }
            }
          }
          FView.StepDone();
        }
      },
      [&] { FView.EndStep(); });
}

}  // namespace quan
