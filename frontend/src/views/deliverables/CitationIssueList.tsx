// The citations a check found wanting, one a line, in the interface's language: what failed and
// why (citationIssues.ts), and the passage as the text wrote it, its citation marker shown by its
// label. Shared by the chat's check box and the export dialog's refusal.
import type { Tr } from '../../core/lang';
import type { CitationIssue } from '../../core/studyCommands';
import { citationIssueMessage, snippetText } from './citationIssues';

export function CitationIssueList({ issues, tr, testId }: { issues: CitationIssue[]; tr: Tr; testId: string }) {
  return (
    <>
      {issues.map((issue, i) => (
        <div key={i} className="mt-1 break-words" data-testid={testId}>
          {`• ${citationIssueMessage(issue, tr)}`}
          {snippetText(issue.snippet) && <code className="ml-1 rounded bg-white/70 px-1 text-[10.5px] text-slate-600">{snippetText(issue.snippet)}</code>}
        </div>
      ))}
    </>
  );
}
