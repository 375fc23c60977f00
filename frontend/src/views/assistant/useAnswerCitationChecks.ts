// Each finished answer with citation markers is checked once by the citation gate, the same check
// as "Verify Citations" and the exports, so that its chips say what was verified, what was only
// found and what failed. The result is kept with the answer (and in its stored history); one
// check runs at a time.
import { useEffect, useRef, useState, type Dispatch, type SetStateAction } from 'react';
import { validateAcademicCitations } from '../../core/studyCommands';
import { hasCitationMarkers, type ChatMessage } from './chatLogic';

/** Answers whose check is running (their chips say so) or could not run. */
export interface AnswerChecks {
  checking: ReadonlySet<string>;
  failed: ReadonlySet<string>;
}

export function useAnswerCitationChecks(caseId: string | null, messages: readonly ChatMessage[], setMessages: Dispatch<SetStateAction<ChatMessage[]>>): AnswerChecks {
  const [checking, setChecking] = useState<ReadonlySet<string>>(new Set());
  const [failed, setFailed] = useState<ReadonlySet<string>>(new Set());
  const asked = useRef(new Set<string>());
  const running = useRef(false);

  useEffect(() => {
    // Not while an answer streams: its events replace the list, and a result set meanwhile
    // could be lost (it is asked again when it was).
    if (!caseId || running.current || messages.some((m) => m.streaming)) return;
    const next = messages.find((m) => m.role === 'assistant' && !m.streaming && !m.error && m.citationCheck == null && hasCitationMarkers(m.content) && !asked.current.has(`${caseId}/${m.id}`));
    if (!next) return;
    const key = `${caseId}/${next.id}`;
    asked.current.add(key);
    running.current = true;
    setChecking(new Set([next.id]));
    validateAcademicCitations(caseId, next.content)
      .then((result) => {
        asked.current.delete(key);
        setMessages((list) => list.map((m) => (m.id === next.id && m.content === next.content ? { ...m, citationCheck: result } : m)));
      })
      .catch(() => setFailed((prev) => new Set(prev).add(next.id)))
      .finally(() => {
        running.current = false;
        setChecking(new Set());
      });
  }, [caseId, messages, setMessages, checking]);

  return { checking, failed };
}
