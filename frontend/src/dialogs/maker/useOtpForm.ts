// The e-mail, code, countdown, busy flag and banner shared by the account dialog's sign-in form
// and the onboarding guide's first step.
import { useEffect, useState } from 'react';
import type { BannerMessage } from './Banner';

export function useOtpForm() {
  const [email, setEmail] = useState('');
  const [code, setCode] = useState('');
  const [codeSent, setCodeSent] = useState(false);
  const [countdown, setCountdown] = useState(0);
  const [busy, setBusy] = useState(false);
  const [message, setMessage] = useState<BannerMessage | null>(null);

  useEffect(() => {
    if (countdown <= 0) return;
    const timer = setTimeout(() => setCountdown((n) => Math.max(0, n - 1)), 1000);
    return () => clearTimeout(timer);
  }, [countdown]);

  return { email, setEmail, code, setCode, codeSent, setCodeSent, countdown, setCountdown, busy, setBusy, message, setMessage };
}
