// How a tab of the redaction workbench shows what came of an action: the workbench owns the one
// notice line, each tab speaks through these three.
export interface Feedback {
  notice: (text: string) => void;
  error: (text: string) => void;
  clear: () => void;
}
