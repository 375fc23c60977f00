// Development harness: finished chat answers with the citation check and exports under them,
// against a running core reached through the dev server's proxy. The browser tests open it; the
// product build does not include it.
// URL parameters: token, case, name (project name), style, messages (JSON list of chat messages),
// theme (light|dark).
import { createRoot } from 'react-dom/client';
import '../index.css';
import { BrowserDialogHost } from '../components/BrowserDialogHost';
import { LanguageProvider } from '../components/LanguageProvider';
import { ChatCitationTools, useChatCitationChecks, type ChatMessageLike } from '../views/deliverables/ChatCitationTools';

const params = new URLSearchParams(globalThis.location.search);
document.documentElement.classList.toggle('dark', params.get('theme') === 'dark');
const messages = JSON.parse(params.get('messages') ?? '[]') as ChatMessageLike[];
const caseId = params.get('case');
const activeCase = caseId ? { id: caseId, name: params.get('name') ?? '', citation_style: params.get('style') ?? '' } : null;

function Drawer() {
  const checks = useChatCitationChecks();
  return (
    <div className="mx-auto max-w-xl space-y-3 p-4">
      {messages.map((message) => (
        <div key={message.id} className="rounded-xl border border-slate-200 bg-white p-3 text-sm text-slate-800" data-testid="chat-message" data-role={message.role}>
          <p className="whitespace-pre-wrap">{message.content}</p>
          <ChatCitationTools caseId={caseId} activeCase={activeCase} message={message} checks={checks} />
        </div>
      ))}
    </div>
  );
}

const root = document.getElementById('root');
if (root) {
  createRoot(root).render(
    <LanguageProvider>
      <div className="min-h-screen" style={{ background: 'var(--pm-sidebar)' }}>
        <Drawer />
      </div>
      <BrowserDialogHost />
    </LanguageProvider>,
  );
}
