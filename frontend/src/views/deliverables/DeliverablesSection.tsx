// The deliverables row of the project's export dialog. The choices live with the caller, so they
// outlive the dialog; the busy flag, the progress (shown on the dialog's main button) and the
// error box are the dialog's own, shared with the panel.
import type { ExportPanelShared } from '../../dialogs/export/ExportDialog';
import type { CaseSummary } from '../../frame/types';
import type { DeliverablesChoices } from './deliverablesChoices';
import { DeliverablesPanel } from './DeliverablesPanel';

export interface DeliverablesSectionProps {
  caseId: string | null;
  activeCase: CaseSummary | null;
  choices: DeliverablesChoices;
  shared: ExportPanelShared;
}

export default function DeliverablesSection({ caseId, activeCase, choices, shared }: DeliverablesSectionProps) {
  return <DeliverablesPanel caseId={caseId} activeCase={activeCase} choices={choices} busy={shared.busy} onBusy={shared.onBusy} onError={shared.onError} />;
}
