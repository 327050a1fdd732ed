// The What-To-Do rule of the main window: the repair options ("Repair Options:"
// and "Reconstruct Index Files") only make sense when the repair choice is made.
#pragma once

namespace quan {

struct TRepairOptionsState {
  bool LabelEnabled = false;
  bool CheckBoxEnabled = false;
  bool CheckBoxChecked = false;
};

// Whenever the What-To-Do choice changes: without the repair choice the check box
// is unticked; the label is enabled exactly with the repair choice, and the check
// box exactly when the label is.
inline TRepairOptionsState ApplyWhatToDoRule(bool repairChosen, bool checkBoxChecked) {
  TRepairOptionsState s;
  s.CheckBoxChecked = repairChosen && checkBoxChecked;
  s.LabelEnabled = repairChosen;
  s.CheckBoxEnabled = s.LabelEnabled;
  return s;
}

}  // namespace quan
