// Development harness: the evidence preview alone, against a running core reached through the dev
// server's proxy. The browser tests open it; the product build does not include it.
// URL parameters: token, case, refs (JSON list of evidence references), theme (light|dark).
import { createRoot } from 'react-dom/client';
import '../index.css';
import { LanguageProvider } from '../components/LanguageProvider';
import type { EvidenceRef } from '../core/eventBus';
import EvidencePreview from '../views/preview/EvidencePreview';

const params = new URLSearchParams(globalThis.location.search);
document.documentElement.classList.toggle('dark', params.get('theme') === 'dark');
const refs = JSON.parse(params.get('refs') ?? '[]') as EvidenceRef[];
const root = document.getElementById('root');
if (root) {
  createRoot(root).render(
    <LanguageProvider>
      <div className="h-screen" style={{ background: 'var(--pm-sidebar)' }}>
        <EvidencePreview caseId={params.get('case') ?? ''} refs={refs} initialIndex={Number(params.get('index') ?? 0)} onClose={() => document.body.setAttribute('data-preview-closed', 'true')} />
      </div>
    </LanguageProvider>,
  );
}
