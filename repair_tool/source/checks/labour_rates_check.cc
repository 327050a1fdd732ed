// The labour rates: a job's labour resource that was not taken from the
// library carries the job's own labour rate.
#include <cmath>
#include <string>
#include <vector>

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
        qdb::TQdbField& rate = FContext.tbl2.FieldByName("Rate");
        // An incorrect rate: logged, and in repair mode the record (current)
        // takes the job's rate.
        const auto report = [&](int32_t jobID, double expected) {
          Log(lkError, "Record <" +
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
        };
        // The orphan resource check's pass over the table: the records to
        // examine in index order, each found again only when its rate is wrong.
        if (FLabourRates) {
          const std::vector<TLabourRateRec> examined = std::move(*FLabourRates);
          FLabourRates.reset();
          for (const TLabourRateRec& r : examined) {
            if (StopChecking()) return;
            const double expected = jobRate(r.JobID);
            if (std::fabs(r.Rate - expected) > kRateTolerance) {
              if (!FContext.tbl2.Locate("JobID;ItemID;ResID",
                                        qdb::TQdbVariant::Array({r.Key.Value(0), r.Key.Value(1), r.Key.Value(2)})))
                throw qdb::Exception("Unable to position table on labour record");
              report(r.JobID, expected);
            }
            View().StepDone();
          }
          // The records not examined, so that the step ends full as a walk's.
          for (int64_t n = FContext.tbl2.RecordCount() - static_cast<int64_t>(examined.size()); n > 0; --n)
            View().StepDone();
          return;
        }
        qdb::TQdbField& libRes = FContext.tbl2.FieldByName("LibResID");
        qdb::TQdbField& job = FContext.tbl2.FieldByName("JobID");
        for (FContext.tbl2.First(); !FContext.tbl2.Eof(); FContext.tbl2.Next()) {
          if (StopChecking()) return;
          if (libRes.AsInteger() == 0) {
            const int32_t jobID = job.AsInteger();
            const double expected = jobRate(jobID);
            if (std::fabs(rate.AsFloat() - expected) > kRateTolerance) report(jobID, expected);
          }
          View().StepDone();
        }
      },
      [&] { View().EndStep(); });
}

}  // namespace quan
