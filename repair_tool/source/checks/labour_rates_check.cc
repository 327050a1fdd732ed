// The labour rates: a job's labour resource that was not taken from the
// library carries the job's own labour rate.
#include <cmath>
#include <string>

#include "engine/access/qdb_errors.h"
#include "engine/access/qdb_text.h"
#include "repair_tool/source/checks/check_texts.h"
#include "repair_tool/source/checks/jobs_checks.h"
#include "repair_tool/source/units/repair_log.h"

namespace quan {
namespace {

// Rates within this absolute difference are equal.
constexpr double kRateTolerance = 1e-7;

}  // namespace

void TJobsChecks::CheckLabourRates(bool& errors) {
  LogicalCheck(
      "Checking Labour Resource Records", errors,
      [&] {
        OpenWorkTable("Labour");
        View().StartStep(static_cast<int>(FContext.tbl2.RecordCount()));
        // The last job's rate: the resources of one job lie together.
        int32_t cachedJob = 0;
        double cachedRate = 0;
        bool cached = false;
        const auto jobRate = [&](int32_t jobID) {
          if (cached && jobID == cachedJob) return cachedRate;
          if (!FContext.tblJobs.Active()) FContext.tblJobs.Open();
          const qdb::TQdbVariant rate = FContext.tblJobs.Lookup("JobID", jobID, "LabourRate");
          if (rate.IsNull()) throw qdb::Exception("Failed to get labour rate for Job ID " + std::to_string(jobID));
          cached = true;
          cachedJob = jobID;
          cachedRate = rate.AsFloat();
          return cachedRate;
        };
        qdb::TQdbField& libRes = FContext.tbl2.FieldByName("LibResID");
        qdb::TQdbField& job = FContext.tbl2.FieldByName("JobID");
        qdb::TQdbField& rate = FContext.tbl2.FieldByName("Rate");
        for (FContext.tbl2.First(); !FContext.tbl2.Eof(); FContext.tbl2.Next()) {
          if (StopChecking()) return;
          if (libRes.AsInteger() == 0) {
            const int32_t jobID = job.AsInteger();
            const double expected = jobRate(jobID);
            if (std::fabs(rate.AsFloat() - expected) > kRateTolerance) {
              Log(lkError,
                  "Record <" +
                      qdb::AnsiToUtf8(AbbreviateText(FContext.tbl2.FieldByName("Description").AsString(), 40)) +
                      "> in job <" + GetJobDescription(jobID) + "> has an incorrect rate");
              if (Repairing()) {
                FContext.tbl2.Edit();
                rate.SetAsFloat(expected);
                FContext.tbl2.Post();
                Log(lkRepair, "Rate reset to job rate");
              } else {
                errors = true;
              }
            }
          }
          View().StepDone();
        }
      },
      [&] { View().EndStep(); });
}

}  // namespace quan
